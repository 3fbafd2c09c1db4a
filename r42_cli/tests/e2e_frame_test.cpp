// End-to-end tests of the r42 program's frame: the built binary runs as a child process in a
// fresh working directory with a controlled environment, and its standard output, standard
// error and exit status are compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "r42/cli/opts.hpp"
#include "r42/testing/fake_vault.hpp"
#include "r42_process.hpp"
#include "redirected_runs.hpp"

namespace {

using r42::testing::expect_run;
using r42::testing::R42;

const std::string kUsageTail = "\n\nUsage: r42 [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n";

const std::string kRootHelp =
    "Usage: r42 [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  auth      Authenticate with keycloak. For create and find operations on directory-entry\n"
    "  convert   Convert ids\n"
    "  create    Create various items, on and off the ledger\n"
    "  delete    Delete an item\n"
    "  endorse   Endorse items\n"
    "  find      Find items by field(s)\n"
    "  qel-auth  Authenticate with QEL\n"
    "  get       Get an item by id\n"
    "  invoke    Invoke action\n"
    "  issue     Issue a token\n"
    "  observe   Observe changes\n"
    "  redeem    redeem a token\n"
    "  run       Run a migration or batch query file\n"
    "  show      Display items\n"
    "  update    Update item field(s)\n"
    "  verify    Verify a token\n"
    "  help      Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -s, --server <SERVER>                    Server address\n"
    "      --no-tls                             Disable TLS (e.g. for localhost connection)\n"
    "      --http                               Choose http connection instead of gRPC\n"
    "  -k, --key-file <KEY_FILE>                Load key from file (pkcs8)\n"
    "  -p, --profile <PROFILE>                  Use a profile from a config file for global options\n"
    "  -c, --context-id <CONTEXT_ID>            Set context ID. Parsed as Hex\n"
    "      --vault-addr <VAULT_ADDR>            Vault Transit server address\n"
    "      --vault-token <VAULT_TOKEN>          Vault token for authentication\n"
    "      --vault-key-name <VAULT_KEY_NAME>    Vault key name to use\n"
    "      --vault-mount <VAULT_MOUNT>          Optional mount point for Vault Transit (default: \"transit\")\n"
    "      --vault-namespace <VAULT_NAMESPACE>  Vault enterprise namespace\n"
    "      --vault-algorithm <VAULT_ALGORITHM>  Vault algorithm: \"ed25519\" or \"p256\" (default: \"ed25519\")\n"
    "      --verbose <VERBOSE>                  Set log level (default: no logging) [possible values: error, warn, "
    "info, debug, trace]\n"
    "  -h, --help                               Print help\n"
    "  -V, --version                            Print version\n";

TEST(R42Frame, VersionTexts) {
  R42 r42;
  expect_run(r42.run({"-V"}), 0, "r42 1.1.0\n", "", "-V");
  auto long_run = r42.run({"--version"});
  expect_run(long_run, 0, "r42 " + r42::cli::long_version() + "\n", "", "--version");
  EXPECT_TRUE(long_run.out.starts_with("r42 1.1.0\ncommit: ")) << long_run.out;
  EXPECT_TRUE(long_run.out.ends_with("\n\n")) << long_run.out;
}

TEST(R42Frame, HelpGoesToStandardOutputUnlessTheLineIsEmpty) {
  R42 r42;
  expect_run(r42.run({}), 2, "", kRootHelp, "no arguments");
  expect_run(r42.run({"-h"}), 0, kRootHelp, "", "-h");
  expect_run(r42.run({"--help"}), 0, kRootHelp, "", "--help");
  expect_run(r42.run({"help"}), 0, kRootHelp, "", "help");
  // A command that needs a nested command, given nothing more, shows its own help on standard
  // error; its hidden alias works the same.
  auto run_help = r42.run({"run", "-h"});
  EXPECT_EQ(run_help.status, 0);
  EXPECT_TRUE(
      run_help.out.starts_with("Run a migration or batch query file\n\nUsage: r42 run [OPTIONS] <FILE> <COMMAND>\n"))
      << run_help.out;
  expect_run(r42.run({"r"}), 2, "", run_help.out, "r");
  expect_run(r42.run({"help", "run"}), 0, run_help.out, "", "help run");
}

// Help and version are output like a command's: a write that fails ends the run with the system
// error and status 1. A usage error goes to standard error and keeps its status.
TEST(R42Frame, HelpAndVersionThatCannotBeWrittenFailTheRun) {
  R42 r42;
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-V"}, {"--version"}, {"help", "run"}}) {
    expect_run(r42::testing::run_into_full_disk(r42, args), 1, "", "Error: No space left on device (os error 28)\n",
               args[0]);
  }
  expect_run(r42::testing::run_into_full_disk(r42, {}), 2, "", kRootHelp, "no arguments");
}

TEST(R42Frame, UnusableCommandLines) {
  R42 r42;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {{"--verbose", "verbose", "auth"},
            "invalid value 'verbose' for '--verbose <VERBOSE>'\n  [possible values: error, warn, info, debug, trace]"},
           {{"--verbose", "INFO", "auth"},
            "invalid value 'INFO' for '--verbose <VERBOSE>'\n  [possible values: error, warn, info, debug, trace]"},
           {{"--http"}, "A subcommand is required but one was not provided."},
           {{"--bogus", "auth"}, "unexpected argument '--bogus' found"},
           {{"-k", "key", "--vault-key-name", "n", "auth"},
            "the argument '--key-file <KEY_FILE>' cannot be used with '--vault-key-name <VAULT_KEY_NAME>'"},
           {{"auth", "--vault-token", "t", "-k", "key"},
            "the argument '--key-file <KEY_FILE>' cannot be used with '--vault-token <VAULT_TOKEN>'"},
           {{"--vault-addr", "a", "auth"},
            "the argument '--vault-addr <VAULT_ADDR>' requires '--vault-token <VAULT_TOKEN>' and '--vault-key-name "
            "<VAULT_KEY_NAME>'"},
           {{"--vault-addr", "a", "--vault-token", "t", "auth"},
            "the argument '--vault-addr <VAULT_ADDR>' requires '--vault-key-name <VAULT_KEY_NAME>'"},
           {{"-c", "00", "--context-id", "11", "auth"},
            "the argument '--context-id <CONTEXT_ID>' cannot be used multiple times"},
           {{"--no-tls", "--no-tls", "auth"}, "the argument '--no-tls' cannot be used multiple times"},
       }) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    expect_run(r42.run(c.args), 2, "", "error: " + c.message + kUsageTail, what);
  }
  // Errors inside a command show that command's usage.
  expect_run(r42.run({"auth", "-s", "a", "-s", "b"}), 2, "",
             "error: the argument '--server <SERVER>' cannot be used multiple times\n\nUsage: r42 auth [OPTIONS]\n\n"
             "For more information, try '--help'.\n",
             "twice after the command");
  expect_run(r42.run({"get", "-s", "x"}), 2, "",
             "error: A subcommand is required but one was not provided.\n\nUsage: r42 get [OPTIONS] <COMMAND>\n\n"
             "For more information, try '--help'.\n",
             "get without its kind");
}

TEST(R42Frame, VaultOptionsThatPassTheParser) {
  R42 r42;
  // Incomplete Vault options are not the Vault signer: the run goes on to the command.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--vault-token", "t", "auth"},
                                             {"--vault-token", "t", "--vault-key-name", "n", "auth"},
                                             {"auth", "--vault-mount", "m", "--vault-algorithm", "rsa"}}) {
    expect_run(r42.run(args), 1, "", "Error: server addr missing\n", args.front());
  }
}

TEST(R42Frame, GlobalOptionsAtAnyDepthTheLastOneWinning) {
  R42 r42;
  const std::string odd = "Error: Invalid hex string for context_id: Odd number of digits\n";
  const std::string bad_g = "Error: Invalid hex string for context_id: Invalid character 'g' at position 1\n";
  expect_run(r42.run({"-c", "abc", "auth"}), 1, "", odd, "before");
  expect_run(r42.run({"auth", "-c", "abc"}), 1, "", odd, "after");
  expect_run(r42.run({"-c", "abc", "auth", "--context-id", "0g"}), 1, "", bad_g, "after wins");
  expect_run(r42.run({"-c", "0g", "auth", "-c", "abc"}), 1, "", odd, "after wins again");
  expect_run(r42.run({"run", "f", "m", "-c", "0g"}), 1, "", bad_g, "two levels down");
  expect_run(r42.run({"-c", "0g", "a"}), 1, "", bad_g, "with an alias");
}

TEST(R42Frame, StartUpAndContextFailures) {
  R42 r42;
  expect_run(r42.run({"auth"}), 1, "", "Error: server addr missing\n", "no server");
  expect_run(r42.run({"-s", "https://10.1.2.3", "auth"}), 1, "",
             "Error: invalid server address \"https://10.1.2.3\": expected a host name or IP address with an optional "
             "port\n",
             "a scheme in the address");
  r42.env("SSL_CERT_FILE", (r42.dir() / "missing.pem").native());
  expect_run(r42.run({"-s", "10.1.2.3:8443", "auth"}), 1, "",
             "Error: transport error\n\nCaused by:\n    no native certs found\n", "no root certificates");
  r42.env("R42_APP", "10.1.2.3:8443");
  expect_run(r42.run({"auth"}), 1, "", "Error: transport error\n\nCaused by:\n    no native certs found\n",
             "no root certificates, server from R42_APP");
  // A certificate file that is no regular file of a sane size is refused at once, never waited on
  // or read without end.
  ASSERT_EQ(::mkfifo((r42.dir() / "fifo.pem").c_str(), 0600), 0);
  for (const std::string file : {(r42.dir() / "fifo.pem").native(), std::string("/dev/zero")}) {
    r42.env("SSL_CERT_FILE", file);
    expect_run(r42.run({"auth"}), 1, "",
               "Error: transport error\n\nCaused by:\n    cannot read the certificate file " + file +
                   ": not a regular file\n",
               file);
    // Nor does the Vault signer's request wait on it.
    expect_run(r42.run({"--vault-addr", "https://127.0.0.1:1", "--vault-token", "t", "--vault-key-name", "k", "auth"}),
               1, "", "Error: failed to initialize vault signer: Internal\n", file + ", Vault");
  }
  // A command that needs the ledger client names what it lacks, before anything is sent.
  R42 bare;
  expect_run(bare.run({"get", "bank", "0a0b"}), 1, "", "Error: server addr missing\n", "get without a server");
  expect_run(bare.run({"--http", "get", "bank", "0a0b"}), 1, "", "Error: server ws addr missing\n",
             "get over http without a server");
  expect_run(bare.run({"-s", "127.0.0.1:1", "--no-tls", "get", "bank", "0a0b"}), 1, "", "Error: signer missing\n",
             "get without a key");
  // Without TLS start-up needs no roots (auth would still ask for them: it speaks https only).
  expect_run(r42.run({"--no-tls", "get", "bank", "0a0b"}), 1, "", "Error: signer missing\n", "no roots without TLS");
  // The signer is chosen before any command, also one that needs neither server nor signer: a
  // Vault that refuses the token ends the run before qel-auth sends anything.
  r42::testing::FakeVault vault("token");
  expect_run(bare.run({"--vault-addr", vault.address(), "--vault-token", "wrong", "--vault-key-name", "k", "qel-auth",
                       "--auth-url", vault.address(), "--client-secret", "s"}),
             1, "", "Error: failed to initialize vault signer: Internal\n", "Vault refuses, offline command");
  auto requests = vault.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_NE(r.path.find("/transit/"), std::string::npos) << r.path;
}

// A Vault that refuses the token and repeats it, percent-encoded in any of the ways servers
// use, gets no spelling of it into the log or the error.
TEST(R42Frame, ARefusedVaultTokenIsRedactedInEverySpellingTheServerRepeats) {
  r42::testing::FakeVault vault("token");
  vault.echo_refused_token(true);
  const std::string token = "hvs.QX7/zz9+kk3 pp5";
  const std::vector<std::string> args = {"--vault-addr", vault.address(), "--vault-token", token,
                                         "--vault-key-name", "k", "get", "public-key"};
  const std::string error = "Error: failed to initialize vault signer: Internal\n";
  R42 r42;
  expect_run(r42.run(args), 1, "", error, "plain");

  std::vector<std::string> verbose = {"--verbose", "error"};
  verbose.insert(verbose.end(), args.begin(), args.end());
  auto r = r42.run(verbose);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string errors = "\"permission denied\"";
  for (int i = 0; i < 5; ++i) errors += ", \"bad token <redacted>\"";
  EXPECT_NE(r.err.find("] VaultTransit::new: reading key: Api { status: 403, errors: [" + errors + "] }\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with(error)) << r.err;
  EXPECT_EQ(r.err.find("QX7"), std::string::npos) << r.err;
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(R42Frame, ProfileFileErrorsGoToStandardErrorAndTheRunGoesOn) {
  struct Case {
    std::string file, message;
  };
  for (const auto& c : std::vector<Case>{
           {"addr = 1\naddr = 2\n",
            "TOML parse error at line 2, column 8: Error while parsing key-value pair: cannot redefine existing "
            "integer "
            "'addr' in cli_config.toml"},
           {"[addr]\nx = 1\n", "invalid type: map, expected a string for key `addr` in cli_config.toml"},
           {"[profile.ops]\nkey = \"k\"\nvault_token = [1]\n",
            "invalid type: sequence, expected a string for key `profile.ops.vault_token` in cli_config.toml"},
           {"profile = \"dev\"\n", "invalid type: string \"dev\", expected a map for key `profile`"},
           {"[profile]\ndev = 5\n", "invalid type: integer `5`, expected struct Profile for key `profile.dev`"},
           {"[profile.dev]\nvault_addr = \"a\"\nvault_token = \"t\"\n", "missing field `key` for key `profile.dev`"},
           // Neither the value of a `key` nor of a `vault_token` is ever quoted.
           {"[profile]\nkey = \"c2VjcmV0\"\n",
            "invalid type: string \"<redacted>\", expected struct Profile for key `profile.key`"},
           {"vault_token = \"sec\"ret\"\n",
            "TOML parse error at line 1, column 20: Error while parsing key-value pair: expected a comment or "
            "whitespace, saw '<redacted>' in cli_config.toml"},
           // One key or table header of 150,000 parts is refused before the TOML reader recurses
           // through it.
           {repeated("a.", 150'000) + "a = 1\n",
            "TOML parse error at line 1, column 1026: keys, arrays and inline tables nested deeper than 512 levels "
            "in cli_config.toml"},
           {"addr = \"x\"\n[" + repeated("a.", 150'000) + "a]\n",
            "TOML parse error at line 2, column 1025: keys, arrays and inline tables nested deeper than 512 levels "
            "in cli_config.toml"},
           // Behind a byte-order mark, as the TOML reader reads it.
           {"\xEF\xBB\xBF[" + repeated("a.", 150'000) + "a]\n",
            "TOML parse error at line 1, column 1025: keys, arrays and inline tables nested deeper than 512 levels "
            "in cli_config.toml"},
       }) {
    R42 r42;
    r42.file("cli_config.toml", c.file);
    // The file's address is not used either.
    expect_run(r42.run({"auth"}), 1, "", c.message + "\nError: server addr missing\n", c.file);
  }

  // A usable file is used, and a broken one is not even read when the command line is unusable.
  R42 r42;
  r42.file("cli_config.toml", "addr = \"https://x\"\n");
  expect_run(r42.run({"auth"}), 1, "",
             "Error: invalid server address \"https://x\": expected a host name or IP address with an optional port\n",
             "address from the file");
  r42.file("cli_config.toml", "[addr]\n");
  expect_run(r42.run({"--bogus"}), 2, "", "error: unexpected argument '--bogus' found" + kUsageTail,
             "unusable line, broken file");
  // A folder in the file's place counts as no file.
  R42 folder;
  std::filesystem::create_directory(folder.dir() / "cli_config.toml");
  expect_run(folder.run({"auth"}), 1, "", "Error: server addr missing\n", "folder");
}

TEST(R42Frame, DebugRecordOfAFailedCommandOnlyWithVerbose) {
  const std::regex record(
      R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG r42::commands::top_level_cmds\] Command failed: server addr missing
Error: server addr missing
$)");
  const std::string plain = "Error: server addr missing\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> filter;
    bool logged;
  };
  for (const auto& c : std::vector<Case>{
           {{"--verbose", "debug", "auth"}, std::nullopt, true},
           {{"auth", "--verbose", "trace"}, std::nullopt, true},
           {{"--verbose", "info", "auth"}, std::nullopt, false},
           {{"auth"}, "debug", false},                       // no --verbose: nothing at all
           {{"--verbose", "debug", "auth"}, "warn", false},  // an existing filter wins
           {{"--verbose", "error", "auth"}, "r42::commands=debug", true},
       }) {
    R42 r42;
    if (c.filter) r42.env("R42_LOG", *c.filter);
    auto r = r42.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.logged) {
      EXPECT_TRUE(std::regex_match(r.err, record)) << r.err;
    } else {
      EXPECT_EQ(r.err, plain);
    }
  }
}

}  // namespace
