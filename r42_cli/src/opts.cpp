/*
 * Defines the r42 command line's global options, reads parsed matches into an Opts, and handles
 * the parser's exits (help, version, errors). parse calls try_parse, which parses against a fresh
 * definition and turns a ReadError from read into the exit the parser would have produced. Exits
 * are written to the standard streams, and the process then ends through _Exit.
 */
#include "r42/cli/opts.hpp"

#include <cstdio>
#include <cstdlib>

#include "r42/base/panic.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli {

namespace {

// log_level_text indexes this array by LogLevel's value, and read turns a position back into a
// LogLevel, so this order fixes the mapping: "debug" is 3.
constexpr std::string_view kLogLevels[] = {"error", "warn", "info", "debug", "trace"};

cmdline::Arg text_option(std::string id, char short_name, std::string long_name, std::string value_name,
                         std::string help) {
  return cmdline::Arg::option(std::move(id), std::move(long_name), std::move(value_name))
      .with_short(short_name)
      .with_help(std::move(help))
      .make_global();
}

cmdline::Arg switch_option(std::string id, std::string long_name, std::string help) {
  return cmdline::Arg::flag(std::move(id), std::move(long_name)).with_help(std::move(help)).make_global();
}

// Empty text writes nothing, but the stream is still flushed.
void write_all(std::FILE* stream, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string_view log_level_text(LogLevel level) { return kLogLevels[static_cast<int>(level)]; }

cmdline::Command Opts::definition() {
  cmdline::Command root;
  root.name = "r42";
  root.version = std::string(version());
  root.long_version = long_version();
  root.subcommand_required = true;
  root.help_when_empty = true;

  auto key_file = text_option("key_file", 'k', "key-file", "KEY_FILE", "Load key from file (pkcs8)");
  // A key file excludes every Vault option that selects a key, and a Vault address needs both the
  // token and the key name.
  key_file.with_conflicts({"vault_addr", "vault_token", "vault_key_name"});
  auto vault_addr = text_option("vault_addr", 0, "vault-addr", "VAULT_ADDR", "Vault Transit server address");
  vault_addr.with_requires({"vault_token", "vault_key_name"});
  auto verbose = text_option("verbose", 0, "verbose", "VERBOSE", "Set log level (default: no logging)");
  verbose.with_possible_values({std::begin(kLogLevels), std::end(kLogLevels)});

  root.args = {
      text_option("server", 's', "server", "SERVER", "Server address"),
      switch_option("no_tls", "no-tls", "Disable TLS (e.g. for localhost connection)"),
      switch_option("http", "http", "Choose http connection instead of gRPC"),
      std::move(key_file),
      text_option("profile", 'p', "profile", "PROFILE", "Use a profile from a config file for global options"),
      text_option("context_id", 'c', "context-id", "CONTEXT_ID", "Set context ID. Parsed as Hex"),
      std::move(vault_addr),
      text_option("vault_token", 0, "vault-token", "VAULT_TOKEN", "Vault token for authentication"),
      text_option("vault_key_name", 0, "vault-key-name", "VAULT_KEY_NAME", "Vault key name to use"),
      text_option("vault_mount", 0, "vault-mount", "VAULT_MOUNT",
                  "Optional mount point for Vault Transit (default: \"transit\")"),
      text_option("vault_namespace", 0, "vault-namespace", "VAULT_NAMESPACE", "Vault enterprise namespace"),
      text_option("vault_algorithm", 0, "vault-algorithm", "VAULT_ALGORITHM",
                  "Vault algorithm: \"ed25519\" or \"p256\" (default: \"ed25519\")"),
      std::move(verbose),
  };
  commands::Commands::define(root);
  return root;
}

Opts Opts::read(cmdline::Matches& m) {
  auto flag = [&m](std::string_view id) {
    // A flag id missing from the matches is reported as a missing-argument ReadError rather than
    // read as false.
    if (!m.contains(id)) throw cmdline::ReadError::missing_argument(id);
    return m.flag(id);
  };
  Opts o;
  o.server = m.value("server");
  o.no_tls = flag("no_tls");
  o.http = flag("http");
  // With no key file given, key_file stays unset; given text becomes a path unchanged.
  if (auto key_file = m.value("key_file")) o.key_file = std::filesystem::path(*key_file);
  o.profile = m.value("profile");
  o.context_id = m.value("context_id");
  o.vault_addr = m.value("vault_addr");
  o.vault_token = m.value("vault_token");
  o.vault_key_name = m.value("vault_key_name");
  o.vault_mount = m.value("vault_mount");
  o.vault_namespace = m.value("vault_namespace");
  o.vault_algorithm = m.value("vault_algorithm");
  o.command = commands::Commands::read(m);
  if (auto verbose = m.value("verbose")) {
    auto it = std::find(std::begin(kLogLevels), std::end(kLogLevels), *verbose);
    // The parser admits nothing else.
    if (it == std::end(kLogLevels)) base::panic("--verbose holds no log level");
    // The position in kLogLevels becomes the level; for example, "info" at index 2 becomes
    // LogLevel 2.
    o.verbose = static_cast<LogLevel>(it - std::begin(kLogLevels));
  }
  return o;
}

std::variant<Opts, cmdline::Exit> Opts::try_parse(const std::vector<std::string>& args) {
  // The definition is built anew here and again for the error exit.
  auto parsed = cmdline::parse(definition(), args);
  if (auto* exit = std::get_if<cmdline::Exit>(&parsed)) return std::move(*exit);
  try {
    return read(std::get<cmdline::Matches>(parsed));
  } catch (const cmdline::ReadError& e) {
    // Rendered against a root built afresh, as the parser would have rendered it.
    return cmdline::read_error_exit(definition(), args, e);
  }
}

Opts Opts::parse(int argc, char** argv) {
  // The program name at argv[0] is included in args.
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = try_parse(args);
  if (auto* opts = std::get_if<Opts>(&parsed)) return std::move(*opts);
  const auto& exit = std::get<cmdline::Exit>(parsed);
  // The exit's status stands unless writing the help or version output fails.
  int status = exit.status;
  // Help and version are output like any command's: a failed write ends the run with the system
  // error and status 1.
  try {
    // Empty output, as for a parse error, writes nothing to stdout.
    if (!exit.out.empty()) sdk::output::write_stdout(exit.out);
  } catch (const sdk::output::WriteError& e) {
    write_all(stderr, format_error_report({e.what()}));
    status = 1;
  }
  // The error text is written to stderr even when the stdout write failed.
  write_all(stderr, exit.err);
  // Both streams are flushed and nothing else was started: the static objects of the libraries
  // need no tearing down.
  std::_Exit(status);
}

}  // namespace r42::cli
