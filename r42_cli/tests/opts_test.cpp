/*
 * Checks how a command line becomes Opts: each case goes through Opts::try_parse, and parsed turns
 * the result into one line of text. That text is either the global options that were set followed
 * by the command's compact debug form, or the exit status with the first line the parse would
 * print. The tables cover the global options and where they may stand, every top-level command
 * with its aliases and required arguments, and the help text. Further tests call
 * cmdline::read_error_exit and the Commands and RunCommand readers directly on hand-built
 * cmdline::Matches, and a death test checks that reading an argument through the wrong accessor
 * ends the process.
 */
#include "r42/cli/opts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace r42::cli {
namespace {

// Joins the arguments, each followed by a space, only to name the failing case in assertion
// messages.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + " ";
  return out;
}

// The Opts of a command line as one text, or "exit <status>: <first line>" when the parse ends
// the process.
std::string parsed(std::vector<std::string> args) {
  // try_parse expects the program path first, as in argv; the expected usage and version lines
  // show "r42" whatever directory the path names.
  args.insert(args.begin(), "/usr/local/bin/r42");
  auto result = Opts::try_parse(args);
  if (auto* exit = std::get_if<cmdline::Exit>(&result)) {
    // A successful exit such as -V or help prints to out, a failing one to err; only the first
    // line is kept, e.g. "exit 2: error: unexpected argument 'nope' found" without the usage that
    // follows it.
    const std::string& text = exit->status == 0 ? exit->out : exit->err;
    return "exit " + std::to_string(exit->status) + ": " + text.substr(0, text.find('\n'));
  }
  const Opts& o = std::get<Opts>(result);
  std::string out;
  // Only options that were given appear; a given but empty value still shows, as "context_id=" for
  // -c "".
  auto add = [&out](const char* name, const std::optional<std::string>& v) {
    if (v) out += std::string(name) + "=" + *v + " ";
  };
  add("server", o.server);
  if (o.no_tls) out += "no_tls ";
  if (o.http) out += "http ";
  add("key_file", o.key_file ? std::optional(o.key_file->string()) : std::nullopt);
  add("profile", o.profile);
  add("context_id", o.context_id);
  add("vault_addr", o.vault_addr);
  add("vault_token", o.vault_token);
  add("vault_key_name", o.vault_key_name);
  add("vault_mount", o.vault_mount);
  add("vault_namespace", o.vault_namespace);
  add("vault_algorithm", o.vault_algorithm);
  // verbose holds a parsed log level, printed back through log_level_text, so "--verbose info"
  // shows as verbose=info.
  if (o.verbose) out += "verbose=" + std::string(log_level_text(*o.verbose)) + " ";
  // The command always ends the text, as its compact debug form.
  return out + o.command.debug().compact();
}

TEST(Opts, GlobalOptionsAndTheCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Global options are read before or after the command and at any depth below it; when one is
  // given more than once the last occurrence wins, so "--server=a auth -sb" ends with server=b and
  // "-s top run -s mid f batch" with server=mid. -V is taken only before the command.
  for (const auto& c : std::vector<Case>{
           {{"auth"}, "Auth(Auth { username: None, password: None, stdout: false })"},
           {{"-s", "h:1", "auth"}, "server=h:1 Auth(Auth { username: None, password: None, stdout: false })"},
           {{"auth", "--server", "h:1"}, "server=h:1 Auth(Auth { username: None, password: None, stdout: false })"},
           {{"--server=a", "auth", "-sb"}, "server=b Auth(Auth { username: None, password: None, stdout: false })"},
           {{"run", "f", "batch", "-s", "deep"}, "server=deep Run { file: \"f\", dry_run: false, cmd: Batch }"},
           {{"-s", "top", "run", "f", "batch", "-s", "deep"},
            "server=deep Run { file: \"f\", dry_run: false, cmd: Batch }"},
           {{"-s", "top", "run", "-s", "mid", "f", "batch"},
            "server=mid Run { file: \"f\", dry_run: false, cmd: Batch }"},
           {{"--no-tls", "--http", "a", "--no-tls"},
            "no_tls http Auth(Auth { username: None, password: None, stdout: false })"},
           {{"-k", "k.der", "-p", "dev", "-c", "0A0b", "--verbose", "info", "auth"},
            "key_file=k.der profile=dev context_id=0A0b verbose=info Auth(Auth { username: None, password: None, "
            "stdout: false })"},
           {{"--vault-addr", "a", "--vault-token", "t", "--vault-key-name", "n", "--vault-mount", "m",
             "--vault-namespace", "ns", "--vault-algorithm", "P256", "auth"},
            "vault_addr=a vault_token=t vault_key_name=n vault_mount=m vault_namespace=ns vault_algorithm=P256 "
            "Auth(Auth { username: None, password: None, stdout: false })"},
           {{"--verbose", "trace", "auth", "--verbose", "error"},
            "verbose=error Auth(Auth { username: None, password: None, stdout: false })"},
           {{"-c", "", "auth"}, "context_id= Auth(Auth { username: None, password: None, stdout: false })"},
           {{"--verbose", "Info", "auth"}, "exit 2: error: invalid value 'Info' for '--verbose <VERBOSE>'"},
           {{"--no-tls=true", "auth"}, "exit 2: error: the argument '--no-tls' takes no value"},
           {{"-s", "\xff", "auth"},
            "exit 2: error: invalid UTF-8 was detected in the value '\xef\xbf\xbd' of '--server <SERVER>'"},
           {{"-s"}, "exit 2: error: a value is required for '--server <SERVER>' but none was supplied"},
           {{"-V", "auth"}, "exit 0: r42 1.1.0"},
           {{"auth", "-V"}, "exit 2: error: unexpected argument '-V' found"},
       }) {
    EXPECT_EQ(parsed(c.args), c.expected) << joined(c.args);
  }
}

TEST(Opts, TopLevelCommandsAndTheirAliases) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // A command that needs a subcommand but gets none ends with status 2 and, as the first line on
  // err, its about line.
  const std::string help = "exit 2: ";
  // Each command is reached by its name and by its short aliases (a, qa, r, l, f, s and others),
  // options by their long names and by aliases such as --pw or --dr; passwords and client secrets
  // read as "<redacted>" in the debug form. A value of --values takes a leading + but no exponent,
  // and an account given in hex shows in its bracketed form, [1, 2; 7].
  for (const auto& c : std::vector<Case>{
           {{"a", "-u", "me", "--pw", "secret", "--so"},
            "Auth(Auth { username: Some(\"me\"), password: Some(\"<redacted>\"), stdout: true })"},
           {{"auth", "--user", "me", "--password", "p"},
            "Auth(Auth { username: Some(\"me\"), password: Some(\"<redacted>\"), stdout: false })"},
           {{"qa", "--au", "https://idp", "--cs", "s3cret"},
            "QelAuth(QelAuth { auth_url: \"https://idp\", client_secret: \"<redacted>\", stdout: false })"},
           {{"qel-auth", "--auth-url", "u"},
            "exit 2: error: the following required argument was not provided: --client-secret <CLIENT_SECRET>"},
           {{"r", "f.yaml", "m", "--dry-run"}, "Run { file: \"f.yaml\", dry_run: true, cmd: Migration }"},
           {{"run", "--dr", "f.yaml", "migration"}, "Run { file: \"f.yaml\", dry_run: true, cmd: Migration }"},
           {{"run", "f.yaml", "b"}, "Run { file: \"f.yaml\", dry_run: false, cmd: Batch }"},
           {{"run", "./batch", "batch"}, "Run { file: \"./batch\", dry_run: false, cmd: Batch }"},
           {{"run", "batch", "f.yaml"}, "exit 2: error: unexpected argument 'f.yaml' found"},
           {{"run", "f.yaml"}, "exit 2: error: A subcommand is required but one was not provided."},
           {{"run", "--dry-run", "batch"}, "exit 2: error: the following required argument was not provided: <FILE>"},
           {{"--dry-run", "run", "f", "b"}, "exit 2: error: unexpected argument '--dry-run' found"},
           {{"run", "--dry-run", "f", "b", "--dry-run"}, "Run { file: \"f\", dry_run: true, cmd: Batch }"},
           {{"run"}, help + "Run a migration or batch query file"},
           {{"list"}, help + "Find items by field(s)"},
           {{"by"}, help + "Find items by field(s)"},
           {{"find-by"}, help + "Find items by field(s)"},
           {{"l"}, help + "Find items by field(s)"},
           {{"f"}, help + "Find items by field(s)"},
           {{"display"}, help + "Display items"},
           {{"s"}, help + "Display items"},
           {{"cv"}, help + "Convert ids"},
           {{"c"}, help + "Create various items, on and off the ledger"},
           {{"d"}, help + "Delete an item"},
           {{"e"}, help + "Endorse items"},
           {{"g"}, help + "Get an item by id"},
           {{"i"}, help + "Invoke action"},
           {{"o"}, help + "Observe changes"},
           {{"u"}, help + "Update item field(s)"},
           {{"issue"}, help + "Issue a token"},
           {{"redeem"}, help + "redeem a token"},
           {{"verify"}, help + "Verify a token"},
           {{"issue", "t", "-f", "a.tok", "--from", "b.tok", "-v", "+5", "--values", "0", "-t", "AAEC"},
            "Issue { cmd: Token { from: [\"a.tok\", \"b.tok\"], values: [5, 0], to: \"AAEC\" } }"},
           {{"issue", "token", "-t", ""}, "Issue { cmd: Token { from: [], values: [], to: \"\" } }"},
           {{"issue", "token", "-v", "5"}, "exit 2: error: the following required argument was not provided: --to <TO>"},
           {{"issue", "token", "-v", "1e3", "-t", "A"},
            "exit 2: error: invalid value '1e3' for '--values <VALUES>': invalid digit found in string"},
           {{"redeem", "t", "--token", "rt.tok", "-a", "01800002000000000700000000000003"},
            "Redeem { cmd: Token { token: \"rt.tok\", account: [1, 2; 7] } }"},
           {{"redeem", "token", "-t", "rt.tok"},
            "exit 2: error: the following required argument was not provided: --account <ACCOUNT>"},
           {{"verify", "o", "-f", "o.tok"}, "Verify { cmd: OfflineToken { file: \"o.tok\" } }"},
           {{"verify", "redeemable-token", "--file", "r.tok", "-m", "m.tok"},
            "Verify { cmd: RedeemableToken { master: \"m.tok\", file: \"r.tok\" } }"},
           {{"verify", "r", "-f", "r.tok"},
            "exit 2: error: the following required argument was not provided: --master <MASTER>"},
           // show's own option: a format, case ignored, before the (still missing) subcommand.
           {{"show", "-f", "YAML"}, "exit 2: error: A subcommand is required but one was not provided."},
           {{"s", "--format", "bogus"}, "exit 2: error: invalid value 'bogus' for '--format <FORMAT>': no match"},
           {{"help", "show"}, "exit 0: Display items"},
           {{"get", "transfer"}, "exit 2: error: the following required argument was not provided: <ID>"},
           {{"nope"}, "exit 2: error: unexpected argument 'nope' found"},
           {{"help", "nope"}, "exit 2: error: unrecognized subcommand 'nope'"},
           {{"help", "l"}, "exit 0: Find items by field(s)"},
       }) {
    EXPECT_EQ(parsed(c.args), c.expected) << joined(c.args);
  }
}

TEST(Opts, HelpNeverShowsAnAlias) {
  // std::get throws std::bad_variant_access if the arguments parse to Opts instead of ending the
  // process, so every call here must ask for help.
  auto help_of = [](std::vector<std::string> args) {
    args.insert(args.begin(), "r42");
    return std::get<cmdline::Exit>(Opts::try_parse(args)).out;
  };
  // The global options follow, as in the help of r42 itself.
  EXPECT_TRUE(
      help_of({"auth", "--help"})
          .starts_with("Authenticate with keycloak. For create and find operations on directory-entry\n"
                       "\n"
                       "Usage: r42 auth [OPTIONS]\n"
                       "\n"
                       "Options:\n"
                       "  -u, --username <USERNAME>\n"
                       "      --password <PASSWORD>\n"
                       "      --stdout                             Writes access token to stdout [default: false]\n"
                       "  -s, --server <SERVER>                    Server address\n"));
  // qel-auth has the aliases --au, --cs and --so and is itself reached as qa; none of those
  // strings may appear in its help, checked with the trailing space or comma that would follow an
  // option alias.
  auto qel_help = help_of({"qel-auth", "--help"});
  for (const char* alias : {"--au ", "--au,", "--cs", "--so", " qa"})
    EXPECT_EQ(qel_help.find(alias), std::string::npos) << alias;
  auto run_help = help_of({"run", "-h"});
  // The subcommands of run are listed by name alone, then the generated help command; their
  // aliases b and m must not appear.
  EXPECT_NE(run_help.find("\nCommands:\n  batch\n  migration\n  help       Print this message"), std::string::npos)
      << run_help;
  for (const char* alias : {"--dr ", "--dr,", " b ", " m "})
    EXPECT_EQ(run_help.find(alias), std::string::npos) << alias;
}

TEST(Opts, ReadingErrorsAreLaidOutLikeParserErrors) {
  // read_error_exit formats a reader's error like a parse error: status 2, nothing on out, and on
  // err the message, the usage line with r42 taken from the path's last part, and the --help hint.
  auto exit =
      cmdline::read_error_exit(Opts::definition(), {"/bin/r42"}, cmdline::ReadError::unrecognized_subcommand("bogus"));
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(
      exit.err,
      "error: The subcommand 'bogus' wasn't recognized\n\nUsage: r42 [OPTIONS] <COMMAND>\n\nFor more information, "
      "try '--help'.\n");

  // The readers of the parse result.
  cmdline::Matches m;
  // Matches with no subcommand chosen cannot be read as any command.
  EXPECT_THROW(commands::Commands::read(m), cmdline::ReadError);
  // A run chosen without its file fails with MissingRequiredArgument, and the message names the
  // argument by its id, file, not by its <FILE> placeholder.
  m.set_subcommand("run", cmdline::Matches());
  try {
    commands::Commands::read(m);
    ADD_FAILURE() << "no error";
  } catch (const cmdline::ReadError& e) {
    EXPECT_STREQ(e.what(), "The following required argument was not provided: file");
    EXPECT_EQ(e.kind(), cmdline::ReadError::Kind::MissingRequiredArgument);
  }
  cmdline::Matches run;
  // The first field of each entry marks a switch, as the death test below shows; file and dry_run
  // are well formed here, so only the unknown subcommand sideways can make the read fail.
  run.set("file", {false, {"f"}, 1});
  run.set("dry_run", {true, {}, 0});
  run.set_subcommand("sideways", cmdline::Matches());
  try {
    commands::RunCommand::read(run);
    ADD_FAILURE() << "no error";
  } catch (const cmdline::ReadError& e) {
    EXPECT_STREQ(e.what(), "The subcommand 'sideways' wasn't recognized");
  }

  // Every command that the parser knows is one that the reader knows, by the same name.
  for (const auto& command : Opts::definition().subcommands) {
    cmdline::Matches chosen;
    chosen.set_subcommand(command.name, cmdline::Matches());
    try {
      commands::Commands::read(chosen);
    } catch (const cmdline::ReadError& e) {
      EXPECT_NE(e.kind(), cmdline::ReadError::Kind::InvalidSubcommand) << command.name;
    }
  }
}

TEST(OptsDeathTest, ReadingAValueOfAnotherKindIsABrokenInvariant) {
  cmdline::Matches m;
  // EXPECT_EXIT runs the statement in a child process; reading a switch as a value, or a value as
  // a switch, ends it with status 101 and the quoted text on stderr.
  m.set("no_tls", {true, {}, 1});
  EXPECT_EXIT(m.value("no_tls"), ::testing::ExitedWithCode(101), "read as a value but defined as a switch");
  m.set("server", {false, {"s"}, 1});
  EXPECT_EXIT(m.flag("server"), ::testing::ExitedWithCode(101), "read as a switch but defined as a value");
}

}  // namespace
}  // namespace r42::cli
