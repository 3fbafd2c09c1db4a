// The global command-line options and the chosen top-level command, parsed once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "r42/cli/cmdline.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"

namespace r42::cli {

// The value of --verbose.
enum class LogLevel { Error, Warn, Info, Debug, Trace };

// "error", "warn", "info", "debug", "trace".
std::string_view log_level_text(LogLevel level);

// "1.1.0", and the same with the build's commit, build time, branch and compiler on further
// lines, ending in a line break.
std::string_view version();
const std::string& long_version();

struct Opts {
  // -s/--server: the ledger server's address (host and optional port), ahead of the profile
  // file and R42_APP.
  std::optional<std::string> server;
  // --no-tls: http and ws instead of https and wss.
  bool no_tls = false;
  // --http: the REST and WebSocket client instead of gRPC.
  bool http = false;
  // -k/--key-file: a PKCS#8 DER key file; when given, no other signer source is looked at.
  std::optional<std::filesystem::path> key_file;
  // -p/--profile: the [profile.<name>] table of cli_config.toml to use.
  std::optional<std::string> profile;
  // -c/--context-id: hex text of the context id bytes.
  std::optional<std::string> context_id;
  // --vault-addr, --vault-token, --vault-key-name: used only when all three are given.
  std::optional<std::string> vault_addr;
  std::optional<std::string> vault_token;  // a secret
  std::optional<std::string> vault_key_name;
  // --vault-mount ("transit" when absent) and --vault-namespace go with the three above.
  std::optional<std::string> vault_mount;
  std::optional<std::string> vault_namespace;
  // --vault-algorithm: "ed25519" (the default) or "p256", kept as typed.
  std::optional<std::string> vault_algorithm;
  // The top-level command.
  commands::Commands command;
  // --verbose: logging is set up only when given.
  std::optional<LogLevel> verbose;

  // Parses the process's command line. Returns only for a usable command line that asks for
  // neither help nor the version; otherwise prints what the parser says and ends the process
  // (status 0 for help and version, 2 for an unusable command line).
  static Opts parse(int argc, char** argv);

  // As parse, for the given arguments (the program's path first), without printing or ending
  // anything: the options, or how the process would end.
  static std::variant<Opts, cmdline::Exit> try_parse(const std::vector<std::string>& args);

  // The root command: r42 with its thirteen global options and the top-level commands.
  static cmdline::Command definition();

  // Reads the options from the root's matches. Throws cmdline::ReadError.
  static Opts read(cmdline::Matches& matches);
};

}  // namespace r42::cli
