/*
 * Tests the CLI utility helpers. These cover config-directory lookup from HOME and the user
 * database, account chain text with its raw encoding and error order, the decimal and hex
 * byte-array parsers, secure_read_file on ordinary and refused paths, and percent-escaping of
 * image names. Failures are compared as error chains, outermost message first. Fixtures save and
 * restore HOME and the working directory, because both are process-wide. Cases that must run as a
 * user without rights do so in a forked EXPECT_EXIT child after setuid, so the parent's identity
 * is unchanged.
 */
#include "r42/cli/utils.hpp"
#include "r42/cli/utils/image_name.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "r42/cli/error.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace utils = r42::cli::utils;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Expected messages shared by the account-chain and byte-array tables.
constexpr const char* kIndexRange = "account index exceeds supported range for the account type";
constexpr const char* kInvalidDepth = "maximum account ID depth exceeded";
constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";

// Formats the id as 32 lowercase hex digits, filling from the right one nibble per shift of four
// bits, so the raw column can be compared as text.
std::string hex(utils::RawAccountId id) {
  static const char* digits = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 31; i >= 0; --i, id >>= 4) out[static_cast<std::size_t>(i)] = digits[static_cast<unsigned>(id & 15)];
  return out;
}

// The message and the causes of what `f` throws, outermost first; empty when it succeeds.
template <typename F>
std::vector<std::string> failure_of(F&& f) {
  // Only cli::Error is caught; any other exception escapes and fails the calling test.
  try {
    f();
  } catch (const r42::cli::Error&) {
    return r42::cli::error_chain(std::current_exception());
  }
  return {};
}

template <typename F>
std::string error_of(F&& f) {
  auto chain = failure_of(std::forward<F>(f));
  // The "<no error>" sentinel makes a case that wrongly succeeds show up as a mismatch instead of
  // an empty string.
  return chain.empty() ? "<no error>" : chain.front();
}

// Keeps unset apart from empty, so TearDown can restore either state exactly.
std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The home directory of the real uid's passwd entry, or empty when there is no entry.
std::string user_database_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// One row of a byte-array parser table: the bytes when `error` is empty, else the error.
struct ArrayCase {
  std::string text;
  Bytes bytes;
  std::string error;
};

template <std::size_t N>
void check_array_parser(Bytes (*parse)(std::string_view), const ArrayCase (&cases)[N]) {
  for (const auto& c : cases) {
    // An empty error selects the success branch, so a success row's bytes may be empty only when
    // the parser really returns no bytes.
    if (c.error.empty()) {
      EXPECT_EQ(parse(c.text), c.bytes) << c.text;
    } else {
      EXPECT_EQ(error_of([&] { parse(c.text); }), c.error) << c.text;
    }
  }
}

}  // namespace

// saved_ is initialized when the fixture is constructed, before the test body changes HOME.
class ConfigPath : public testing::Test {
 protected:
  void TearDown() override {
    // The overwrite flag 1 replaces whatever value the test set.
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  std::optional<std::string> saved_ = getenv_opt("HOME");
};

TEST_F(ConfigPath, HomeVariableWins) {
  ::setenv("HOME", "/srv/operator", 1);
  // The path keeps its trailing slash.
  EXPECT_EQ(utils::r42_config_path().native(), "/srv/operator/.config/r42/");
}

TEST_F(ConfigPath, EmptyOrUnsetHomeFallsBackToTheUserDatabase) {
  auto home = user_database_home();
  if (home.empty()) GTEST_SKIP() << "no user database entry";
  ::setenv("HOME", "", 1);
  // An empty HOME and an unset HOME both fall back to the passwd entry.
  EXPECT_EQ(utils::r42_config_path(), fs::path(home) / ".config/r42/");
  ::unsetenv("HOME");
  EXPECT_EQ(utils::r42_config_path(), fs::path(home) / ".config/r42/");
}

TEST_F(ConfigPath, NoHomeAnywhereFails) {
  // setuid to an arbitrary uid needs root; inside the forked child, exit 3 marks a failed setuid,
  // which fails the ExitedWithCode(0) check, and the anchored regex requires stderr to be exactly
  // the error message.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to become a user without a database entry";
  EXPECT_EXIT(
      {
        ::setenv("HOME", "", 1);
        if (::setuid(3987654) != 0) std::_Exit(3);
        std::fputs(error_of([] { utils::r42_config_path(); }).c_str(), stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^XDG_CONFIG_HOME$");
}

// Each row is parsed, compared with its raw encoding, printed in canonical spacing, and parsed
// again from the printed form to the same id. Unicode spaces and a leading '+' are accepted, and a
// second ';' part is dropped ("[1; 2; 3]" prints "[1; 2]").
TEST(AccountChain, WorkedValues) {
  struct Case {
    std::string text;
    std::string raw;
    std::string printed;
  } cases[] = {
      {"[1]", "01000000000000000000000000000000", "[1]"},
      {"[1; 7]", "01000000000700000000000000000001", "[1; 7]"},
      {"[1, 2; 3]", "01800002000000000300000000000003", "[1, 2; 3]"},
      {" [ 1 ,\t+2 ;\n 3 ] ", "01800002000000000300000000000003", "[1, 2; 3]"},
      {"\xe3\x80\x80[\xc2\xa0" "1,2;3\xe2\x80\x83]\xc2\x85", "01800002000000000300000000000003", "[1, 2; 3]"},
      {"[0, 5, 6, 7]", "00800005800006800007000000000006", "[0, 5, 6, 7]"},
      {"[12, 3, 4; 5]", "0c800003800004000000000500000005", "[12, 3, 4; 5]"},
      {"[1; 2; 3]", "01000000000200000000000000000001", "[1; 2]"},
      {"[1, 2; 0]", "01800002000000000000000000000003", "[1, 2; 0]"},
      {"[1; 549755813887]", "017fffffffff00000000000000000001", "[1; 549755813887]"},
      {"[255, 8388607, 8388607, 8388607; 549755813887]", "ffffffffffffffffffff7fffffffff07",
       "[255, 8388607, 8388607, 8388607; 549755813887]"},
  };
  for (const auto& c : cases) {
    auto id = utils::account_id_from_str(c.text);
    EXPECT_EQ(hex(id), c.raw) << c.text;
    EXPECT_EQ(utils::account_chain_text(id), c.printed) << c.text;
    EXPECT_EQ(utils::account_id_from_str(c.printed), id) << c.text;
  }
}

// The checks run in a fixed order: the bracket format first, then every level number is parsed,
// then ranges and depth, and the leaf last. So the first failing stage decides the message, not
// the first bad character.
TEST(AccountChain, Errors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"1", "account chain format"},
      {"(1)", "account chain format"},
      {"", "account chain format"},
      {"  ", "account chain format"},
      {"[", "account chain format"},
      {"[1", "account chain format"},
      {"[]", kEmpty},
      {"[1,]", kEmpty},
      {"[1, ]", kEmpty},
      {"[1;]", kEmpty},
      {"[+]", kInvalidDigit},
      {"[1, -2]", kInvalidDigit},
      {"[300, x]", kInvalidDigit},  // every number is parsed before any range check
      {"[1, 2; 3, 4]", kInvalidDigit},
      {"[18446744073709551616]", kTooLarge},
      {"[256]", kIndexRange},
      {"[1, 8388608]", kIndexRange},
      {"[1, 2, 3, 4, 5]", kInvalidDepth},
      {"[1, 2, 3, 4, 8388608]", kIndexRange},
      {"[1, 2, 3, 4, 5, 99999999999]", kInvalidDepth},  // items after the fourth level are not examined
      {"[1; 549755813888]", kIndexRange},
      {"[256; x]", kIndexRange},  // the leaf is parsed after the levels are checked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { utils::account_id_from_str(c.text); }), c.error) << c.text;
  }
}

// An absent leaf and an explicit "; 0" print differently, so the printer keeps whether a leaf was
// given.
TEST(AccountChain, PrintWritesOneLine) {
  testing::internal::CaptureStdout();
  utils::pprint_account_id(utils::account_id_from_str("[1, 2]"));
  utils::pprint_account_id(utils::account_id_from_str("[1, 2; 0]"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[1, 2]\n[1, 2; 0]\n");
}

// Only decimal elements are read; overflow is caught digit by digit, which is why "2560x" fails on
// size before reaching the x.
TEST(ByteArrays, IntArray) {
  const ArrayCase cases[] = {
      {"[1, 2, 255]", {1, 2, 255}, ""},
      {" [ +0,\t7 ]\n", {0, 7}, ""},
      {"[0x01]", {}, kInvalidDigit},
      {"[256]", {}, kTooLarge},
      {"[1, 2560x]", {}, kTooLarge},  // digits are read left to right
      {"1, 2", {}, "not a valid int array"},
      {"", {}, "not a valid int array"},
      {"[]", {}, kEmpty},
      {"[1,]", {}, kEmpty},
      {"[-1]", {}, kInvalidDigit},
  };
  check_array_parser(utils::vec_from_int_array, cases);
}

// Every element must carry a 0x or 0X prefix. A '+' after the prefix and leading zeros are
// accepted, and the first failing element chooses the message.
TEST(ByteArrays, HexArray) {
  const ArrayCase cases[] = {
      {"[0x01, 0xff, 0xAb]", {1, 255, 171}, ""},
      {"[0X0a,0x+F, 0x00f]", {10, 15, 15}, ""},
      {"[0x100]", {}, kTooLarge},
      {"[0x]", {}, kEmpty},
      {"[0x+]", {}, kInvalidDigit},
      {"[0x-1]", {}, kInvalidDigit},
      {"[0xg]", {}, kInvalidDigit},
      {"[0x1, 0x2g, 0x100]", {}, kInvalidDigit},  // the first failing element decides
      {"[1, 2]", {}, "not a valid hex array"},
      {"[100, 200]", {}, "not a valid hex array"},  // a decimal list is never read as hex
      {"[zz1]", {}, "not a valid hex array"},
      {"[0x01, 1]", {}, "not a valid hex array"},
      {"[\xc3\xa9" "1]", {}, "not a valid hex array"},
      {"[]", {}, "not a valid hex array"},
      {"0x01", {}, "not a valid hex array"},
  };
  check_array_parser(utils::vec_from_hex_array, cases);
}

class SecureReadFile : public testing::Test {
 protected:
  void SetUp() override { cwd_ = fs::current_path(); }
  void TearDown() override { fs::current_path(cwd_); }
  fs::path write(const std::string& name, const std::string& content) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  ::r42::testing::ScratchDir scratch_;
  // Declared after scratch_, so the directory exists when it is canonicalized; a canonical path
  // lets the expected messages match absolute paths with links resolved.
  fs::path dir_ = fs::canonical(scratch_.path());
  fs::path cwd_;
};

TEST_F(SecureReadFile, ReadsRegularFilesAndThroughLinks) {
  auto file = write("token.tok", std::string("\x00\x01\xff", 3));
  write("empty", "");
  fs::create_symlink(file, dir_ / "link");
  // Relative names below are resolved against this directory; TearDown restores the original one.
  fs::current_path(dir_);
  EXPECT_EQ(utils::secure_read_file(file.native()), (Bytes{0, 1, 255}));
  EXPECT_EQ(utils::secure_read_file("token.tok"), (Bytes{0, 1, 255}));
  EXPECT_EQ(utils::secure_read_file("link"), (Bytes{0, 1, 255}));
  EXPECT_EQ(utils::secure_read_file("empty"), Bytes{});
}

// The messages show the path made absolute against the working directory without normalizing "..",
// the link target for a link, the directory itself for an empty path, and an invalid byte replaced
// in the printed name.
TEST_F(SecureReadFile, Refusals) {
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "folder", dir_ / "folder-link");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::current_path(dir_);
  const auto d = dir_.native();
  struct Case {
    std::string path;
    std::vector<std::string> chain;
  } cases[] = {
      {"missing", {"File not found: " + d + "/missing", "No such file or directory"}},
      {"folder/../missing", {"File not found: " + d + "/folder/../missing", "No such file or directory"}},
      {"folder", {"Not a regular file: " + d + "/folder"}},
      {"folder-link", {"Not a regular file: " + d + "/folder"}},
      {"", {"Not a regular file: " + d}},
      {"pipe", {"Not a regular file: " + d + "/pipe"}},  // refused without blocking
      {"/dev/null", {"Not a regular file: /dev/null"}},
      {"bad\xff", {"File not found: " + d + "/bad\xef\xbf\xbd", "No such file or directory"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { utils::secure_read_file(c.path); }), c.chain) << c.path;
  }
}

TEST_F(SecureReadFile, UnreadableFileNamesTheCause) {
  auto file = write("secret", "x");
  // The directory stays searchable by others, so the other user reaches the file and fails on open
  // rather than on lookup, giving "Cannot open file" with the cause.
  fs::permissions(file, fs::perms::none);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Root reads every file, so the reading runs as a user without rights to it.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(3987654) != 0) std::_Exit(3);
        auto chain = failure_of([&] { utils::secure_read_file(file.native()); });
        for (const auto& line : chain) std::fprintf(stderr, "%s|", line.c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^Cannot open file: " + file.native() + "\\|Permission denied\\|$");
}

// Reserved and non-ASCII bytes are escaped as %XX with uppercase hex digits, byte by byte; "..."
// passes unchanged, while "", "." and ".." are refused.
TEST(ImageNameSegment, EverythingButUnreservedCharactersIsEscaped) {
  struct Case {
    std::string name, segment;
  };
  for (const auto& c : std::vector<Case>{
           {"foo", "foo"},
           {"AZaz09-._~", "AZaz09-._~"},
           {"a b/../c?x", "a%20b%2F..%2Fc%3Fx"},
           {"#%&+;=@:", "%23%25%26%2B%3B%3D%40%3A"},
           {"...", "..."},
           {"\xc3\xa9\n\x7f", "%C3%A9%0A%7F"},
           {std::string("\0", 1), "%00"},
       }) {
    EXPECT_EQ(utils::image_name_segment(c.name), c.segment) << c.name;
  }
  for (const char* name : {"", ".", ".."}) {
    EXPECT_EQ(failure_of([&] { utils::image_name_segment(name); }),
              std::vector<std::string>{"invalid image name: \"" + std::string(name) + "\""})
        << name;
  }
}
