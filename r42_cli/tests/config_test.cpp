#include "r42/cli/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "r42/testing/scratch_dir.hpp"

namespace r42::cli {
namespace {

std::string error_of(std::string_view text) {
  try {
    Config::parse(text);
    return "no error";
  } catch (const ConfigError& e) {
    return e.what();
  }
}

TEST(Config, ReadsTheKnownKeysAndSkipsTheRest) {
  auto c = Config::parse(R"(
# only comments and known keys count
addr = 50051
key = true
ADDR = "upper case is another key"
server = "not a key of the file"
vault_addr = "http://vault:8200"
vault_token = "t"
vault_key_name = "k"
vault_mount = 1.5
vault_namespace = 1979-05-27T07:32:00Z

[profile.dev]
key = "dev-key"
addr = "dev:1"
extra = { nested = [1, 2] }

[profile."my ops.team"]
key = "ops-key"
vault_mount = 1e10
)");
  EXPECT_EQ(c.addr, "50051");
  EXPECT_EQ(c.key, "true");
  EXPECT_EQ(c.vault_addr, "http://vault:8200");
  EXPECT_EQ(c.vault_token, "t");
  EXPECT_EQ(c.vault_key_name, "k");
  EXPECT_EQ(c.vault_mount, "1.5");
  EXPECT_EQ(c.vault_namespace, "1979-05-27T07:32:00Z");
  ASSERT_EQ(c.profile.size(), 2u);
  EXPECT_EQ(c.profile.at("dev").key, "dev-key");
  EXPECT_EQ(c.profile.at("dev").addr, "dev:1");
  EXPECT_EQ(c.profile.at("my ops.team").key, "ops-key");
  EXPECT_EQ(c.profile.at("my ops.team").vault_mount, "10000000000");
  EXPECT_FALSE(c.profile.at("my ops.team").addr);

  for (const char* empty : {"", "# nothing\n\n"}) {
    auto e = Config::parse(empty);
    EXPECT_FALSE(e.addr || e.key || e.vault_addr);
    EXPECT_TRUE(e.profile.empty());
  }
}

TEST(Config, ErrorTexts) {
  struct Case {
    std::string text, message;
  };
  for (const auto& c : std::vector<Case>{
           {"[vault_token]\n", "invalid type: map, expected a string for key `vault_token` in cli_config.toml"},
           {"key = [\"a\"]\n", "invalid type: sequence, expected a string for key `key` in cli_config.toml"},
           {"[profile.dev]\nkey = { a = 1 }\n",
            "invalid type: map, expected a string for key `profile.dev.key` in cli_config.toml"},
           {"profile = 5\n", "invalid type: integer `5`, expected a map for key `profile`"},
           {"profile = [1]\n", "invalid type: sequence, expected a map for key `profile`"},
           {"[profile]\ndev = true\n", "invalid type: boolean `true`, expected struct Profile for key `profile.dev`"},
           {"[profile]\ndev = 2.5\n",
            "invalid type: floating point `2.5`, expected struct Profile for key `profile.dev`"},
           {"[profile]\ndev = \"a\\\"b\"\n",
            "invalid type: string \"a\\\"b\", expected struct Profile for key `profile.dev`"},
           {"[profile]\nvault_token = \"hvs.secret\"\n",
            "invalid type: string \"<redacted>\", expected struct Profile for key `profile.vault_token`"},
           {"addr = \"a\"\n[profile.a]\nkey = \"k\"\n[profile.b]\naddr = \"x\"\n",
            "missing field `key` for key `profile.b`"},
           {"key = \"ab\\q\"\n",
            "TOML parse error at line 1, column 11: Error while parsing string: unknown escape sequence '<redacted>' "
            "in "
            "cli_config.toml"},
           {"profile.dev.key = 'x'y\n",
            "TOML parse error at line 1, column 22: Error while parsing key-value pair: expected a comment or "
            "whitespace, "
            "saw '<redacted>' in cli_config.toml"},
           {"addr = 'x'y\n",
            "TOML parse error at line 1, column 11: Error while parsing key-value pair: expected a comment or "
            "whitespace, "
            "saw 'y' in cli_config.toml"},
       }) {
    EXPECT_EQ(error_of(c.text), c.message) << c.text;
  }
}

// Runs the body with the working directory set to `dir`.
template <typename F>
void in_dir(const std::filesystem::path& dir, F&& body) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(old);
}

TEST(Config, LoadTreatsWhatIsNoReadableTextFileAsNoFile) {
  testing::ScratchDir dir;
  auto file = dir / Config::kFileName;
  in_dir(dir.path(), [&] {
    EXPECT_FALSE(Config::load().addr);  // missing
    std::ofstream(file) << "addr = \"h:1\"\n";
    EXPECT_EQ(Config::load().addr, "h:1");
    std::ofstream(file) << "addr = \"\xff\"\n";
    EXPECT_FALSE(Config::load().addr);  // not UTF-8
    std::ofstream(file) << "[addr]\n";
    EXPECT_THROW(Config::load(), ConfigError);
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(Config::load().addr);  // a FIFO, not waited for
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_FALSE(Config::load().addr);
    if (::geteuid() != 0) {
      std::filesystem::remove(file);
      std::ofstream(file) << "addr = \"h:1\"\n";
      std::filesystem::permissions(file, std::filesystem::perms::none);
      EXPECT_FALSE(Config::load().addr);  // unreadable
    }
  });
}

}  // namespace
}  // namespace r42::cli
