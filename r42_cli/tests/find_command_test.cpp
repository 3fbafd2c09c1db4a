// `find` as the command line and batch files give it: the value each form reads as (shown by
// its debug form), the refusals, and the help layouts of `find actions` and `find transfers`.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/opts.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::cli {
namespace {

using commands::FindCommand;

// Joins the arguments, each followed by a space, so a failing case shows its command line; {"a",
// "b"} gives "a b ".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + " ";
  return out;
}

// The nested command of `r42 <args>` in compact debug form, preceded by the global context id
// when one was given; or "exit <status>: <first line>".
std::string parsed(std::vector<std::string> args) {
  // try_parse expects the program name in front, as argv would hold it.
  args.insert(args.begin(), "r42");
  auto result = Opts::try_parse(args);
  // A parse that stops for help or an error yields an Exit instead of Opts.
  if (auto* exit = std::get_if<cmdline::Exit>(&result)) {
    // Status 0 keeps its text in out and any other status in err, and only the first line is kept:
    // "error: x\n\nUsage: ..." reduces to "error: x".
    const std::string& text = exit->status == 0 ? exit->out : exit->err;
    return "exit " + std::to_string(exit->status) + ": " + text.substr(0, text.find('\n'));
  }
  const Opts& o = std::get<Opts>(result);
  // The global context id is shown only when set, followed by a space before the command's form.
  std::string out = o.context_id ? "context_id=" + *o.context_id + " " : "";
  // std::get throws if the parsed command is not a find, which fails the case instead of comparing
  // a wrong form.
  return out + std::get<FindCommand>(o.command.value).cmd_debug().compact();
}

// An account id in the text form the parser reads; its debug form is kChain.
const std::string kId = "01800002000000000500000000000003";
const std::string kChain = "[1, 2; 5]";
// The largest unsigned 64-bit value, the default max_tx_id of transactions and actions.
const std::string kMax = "18446744073709551615";

// Parses each line and compares the resulting form or the first line of the refusal. Options can
// be given as short or long names, subcommands by alias, and a repeated option or a value out of
// range is refused with status 2.
TEST(FindCommandLine, ValuesDefaultsAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The form shared by the transfer cases that pass -a kId, cut just before the two flag values,
  // which the cases append along with the format.
  const std::string transfers = "Transfers(FindTransferArgs { min_tx_id: 0, max_tx_id: None, account: Some(" + kChain +
                                "), context_id: None, limit: 20, include_child_accounts: ";
  // Transfers leave max_tx_id as None while transactions and actions default it to kMax. Balances
  // default to Csv but banks and the rest to Raw. An empty --name is still a given name. After
  // `find actions`, -c replaces the global 0a0b, since actions keep no context id of their own.
  // The owner of accounts and account metadata is read as a public key, but account sets keep it
  // as text. A 31-character id, 2^64, or hex digits are refused. A limit of 0 is taken. `find
  // directory-entries` without a subcommand exits with its description.
  for (const auto& c : std::vector<Case>{
           {{"find", "transactions"},
            "Transactions(FindTransactionArgs { min_tx_id: 0, max_tx_id: " + kMax +
                ", limit: 20, account: None, format: Raw })"},
           {{"find", "actions"},
            "Actions(FindActionArgs { name: \"\", min_tx_id: 0, max_tx_id: " + kMax +
                ", account: None, limit: 20, format: Raw })"},
           {{"find", "transfers", "-a", kId}, transfers + "false, enhanced: false, format: Raw })"},
           {{"find", "t", "-a", kId, "-i", "-e"}, transfers + "true, enhanced: true, format: Raw })"},
           {{"find", "transfers", "-m", "5"},
            "exit 2: error: the following required argument was not provided: <--account <ACCOUNT>|--context-id "
            "<CONTEXT_ID>>"},
           {{"find", "transfers", "-a", kId, "-c", "0a"},
            "exit 2: error: the argument '--account <ACCOUNT>' cannot be used with '--context-id <CONTEXT_ID>'"},
           // The command's own context id: taken as typed, never the global option.
           {{"find", "transfers", "-c", "abc", "-x", "5"},
            "Transfers(FindTransferArgs { min_tx_id: 0, max_tx_id: Some(5), account: None, context_id: Some(\"abc\"), "
            "limit: 20, include_child_accounts: false, enhanced: false, format: Raw })"},
           {{"-c", "0a0b", "find", "actions", "-c", "0c"},
            "context_id=0c Actions(FindActionArgs { name: \"\", min_tx_id: 0, max_tx_id: " + kMax +
                ", account: None, limit: 20, format: Raw })"},
           {{"find", "balances"}, "Balances { format: Csv }"},
           {{"find", "bal", "-f", "JSON"}, "Balances { format: Json }"},
           {{"find", "banks"}, "Banks { format: Raw }"},
           {{"find", "roles"}, "exit 2: error: the following required argument was not provided: --name <NAME>"},
           {{"find", "roles", "-n", ""}, "Roles { name: \"\", format: Raw }"},
           {{"find", "rb", "-n", "x", "-f", "csv"}, "RoleBindings { name: \"x\", format: Csv }"},
           {{"find", "accounts"}, "Accounts(FindAccountArgs { name: None, owner: None, format: Raw })"},
           {{"find", "accounts", "-n", "a", "-o", "AQID"},
            "exit 2: error: the argument '--name <NAME>' cannot be used with '--owner <OWNER>'"},
           {{"find", "a", "-o", "AQID"},
            "AccountMetadata(FindAccountArgs { name: None, owner: Some(PublicKey([1, 2, 3])), format: Raw })"},
           {{"find", "account-metadata", "-o", "!!"},
            "exit 2: error: invalid value '!!' for '--owner <OWNER>': Invalid byte 33, offset 0."},
           {{"find", "as", "-o", "!!"}, "AccountSets(FindAccountSetArgs { name: None, owner: Some(\"!!\"), format: Raw })"},
           {{"find", "txns", "-a", kId.substr(1)},
            "exit 2: error: invalid value '" + kId.substr(1) +
                "' for '--account <ACCOUNT>': invalid length for raw ID byte slice"},
           {{"find", "transactions", "-a", "01800002000000000500000000000003", "-l", "0", "-x", kMax},
            "Transactions(FindTransactionArgs { min_tx_id: 0, max_tx_id: " + kMax + ", limit: 0, account: Some(" +
                kChain + "), format: Raw })"},
           {{"find", "transactions", "-x", "18446744073709551616"},
            "exit 2: error: invalid value '18446744073709551616' for '--max-tx-id <MAX_TX_ID>': number too large to "
            "fit in target type"},
           {{"find", "transactions", "-x", "0x10"},
            "exit 2: error: invalid value '0x10' for '--max-tx-id <MAX_TX_ID>': invalid digit found in string"},
           {{"find", "banks", "-f", "xml"}, "exit 2: error: invalid value 'xml' for '--format <FORMAT>': no match"},
           {{"find", "actions", "--limit", "1", "--limit", "2"},
            "exit 2: error: the argument '--limit <LIMIT>' cannot be used multiple times"},
           // Hidden aliases, down from the top level.
           {{"find", "l", "-n", "x"}, "Accounts(FindAccountArgs { name: Some(\"x\"), owner: None, format: Raw })"},
           {{"l", "la", "-n", "x"}, "Accounts(FindAccountArgs { name: Some(\"x\"), owner: None, format: Raw })"},
           {{"find", "directory-entries"}, "exit 2: Find a directory entry (first requires keycloak auth. See `r42 auth`)"},
       }) {
    // The command line follows a failure so the case can be found.
    EXPECT_EQ(parsed(c.args), c.expected) << joined(c.args);
  }
}

TEST(FindCommandLine, HelpLayouts) {
  // Runs `find <sub> --help` and returns the Exit's standard output; std::get throws, failing the
  // test, if the parse does not stop.
  auto help = [](const std::string& sub) {
    auto result = Opts::try_parse({"r42", "find", sub, "--help"});
    return std::get<cmdline::Exit>(result).out;
  };
  // The whole help of `find transfers`, byte for byte: the template's lines, then the table of
  // its own options and the global ones.
  EXPECT_EQ(help("transfers"),
            "r42-find-transfers \n"
            "    Find transfer(s)\n"
            "\n"
            "    Usage:\n"
            "        \x1b[1mr42 find transfers\x1b[0m [OPTIONS] \x1b[1m--account\x1b[0m <ACCOUNT> \x1b[1m| "
            "--context-id\x1b[0m <CONTEXT_ID>\n"
            "                    \n"
            "    Options:\n"
            "  -m, --min-tx-id <MIN_TX_ID>              Set minimum tx id [default: 0]\n"
            "  -x, --max-tx-id <MAX_TX_ID>              Set maximum tx id\n"
            "  -a, --account <ACCOUNT>                  Set account filter\n"
            "  -c, --context-id <CONTEXT_ID>            Set contextID filter\n"
            "  -l, --limit <LIMIT>                      Set limit [default: 20]\n"
            "  -i, --include-child-accounts             Include child accounts in result\n"
            "  -e, --enhanced                           Set enhanced result\n"
            "  -f, --format <FORMAT>                    Set output format (one of 'json', 'yaml', 'raw') [default: raw]\n"
            "  -s, --server <SERVER>                    Server address\n"
            "      --no-tls                             Disable TLS (e.g. for localhost connection)\n"
            "      --http                               Choose http connection instead of gRPC\n"
            "  -k, --key-file <KEY_FILE>                Load key from file (pkcs8)\n"
            "  -p, --profile <PROFILE>                  Use a profile from a config file for global options\n"
            "      --vault-addr <VAULT_ADDR>            Vault Transit server address\n"
            "      --vault-token <VAULT_TOKEN>          Vault token for authentication\n"
            "      --vault-key-name <VAULT_KEY_NAME>    Vault key name to use\n"
            "      --vault-mount <VAULT_MOUNT>          Optional mount point for Vault Transit (default: \"transit\")\n"
            "      --vault-namespace <VAULT_NAMESPACE>  Vault enterprise namespace\n"
            "      --vault-algorithm <VAULT_ALGORITHM>  Vault algorithm: \"ed25519\" or \"p256\" (default: \"ed25519\")\n"
            "      --verbose <VERBOSE>                  Set log level (default: no logging) [possible values: error, "
            "warn, info, debug, trace]\n"
            "  -h, --help                               Print help\n");
  // `find actions` uses the same template, but its usage names only --account and Options follows
  // Usage with no line between; only the head is compared.
  const std::string actions = help("actions");
  EXPECT_TRUE(actions.starts_with("r42-find-actions \n"
                                  "    Find actions (either by context or ledger account)\n"
                                  "\n"
                                  "    Usage:\n"
                                  "        \x1b[1mr42 find actions\x1b[0m [OPTIONS] \x1b[1m--account\x1b[0m <ACCOUNT>\n"
                                  "    Options:\n"))
      << actions;
  // The others keep the standard layout, and no hidden alias shows.
  EXPECT_TRUE(help("banks").starts_with("Find banks\n\nUsage: r42 find banks [OPTIONS]\n"));
  // The list of find's subcommands, in which accounts shows with its description in the column.
  const std::string find = std::get<cmdline::Exit>(Opts::try_parse({"r42", "find", "--help"})).out;
  EXPECT_NE(find.find("\n  accounts           Find ledger account record(s)\n"), std::string::npos) << find;
  // The hidden aliases appear nowhere in that list.
  EXPECT_EQ(find.find("txns"), std::string::npos) << find;
  // The leading space keeps a word that merely contains "la", such as balances, from matching.
  EXPECT_EQ(find.find(" la"), std::string::npos) << find;
}

// The entry `- {cmd: <cmd>}` as read from a batch file, in pretty debug form; or "refused".
std::string batch(const std::string& cmd) {
  // A fresh scratch directory per call holds the one-entry batch file.
  r42::testing::ScratchDir dir;
  // The command text is spliced unescaped into a flow mapping, so each case must be valid YAML in
  // that place; binary mode writes the newline as given.
  std::ofstream(dir / "f.yaml", std::ios::binary) << "- {cmd: " << cmd << "}\n";
  try {
    // A refused entry surfaces as an exception, which the catch below turns into "refused".
    auto entries = commands::RunCommand::load_commands((dir / "f.yaml").native());
    // A count other than one is reported by number instead of reading front() of a list that might
    // be empty.
    if (entries.size() != 1) return "entries: " + std::to_string(entries.size());
    auto* find = std::get_if<FindCommand>(&entries.front().value);
    // An entry read as some other command shows its own debug form, so a case that lands on the
    // wrong command fails visibly.
    return find ? find->cmd_debug().compact() : "another command: " + entries.front().debug().compact();
  } catch (const std::exception&) {
    return "refused";
  }
}

// Batch forms of find: the kind is a camelCase key holding a mapping of named fields or a sequence
// in field order. Fields without a batch default must be written, and each value must have its
// exact YAML kind.
TEST(FindBatch, FormsPresenceAndKinds) {
  struct Case {
    std::string cmd, expected;
  };
  // The form that both the named and the positional actions entries must read as.
  const std::string actions = "Actions(FindActionArgs { name: \"\", min_tx_id: 0, max_tx_id: " + kMax +
                              ", account: None, limit: 20, format: Raw })";
  // A bare kind name is refused. A sequence for actions must give every field in order, with null
  // for the account, so a shorter one is refused. Balances default to Raw here, not Csv as on the
  // command line. Roles default the format but role bindings need it. Format names are the
  // capitalised batch names, so json is refused. A repeated key, a quoted number or boolean, and
  // an owner that is not a key for accounts are refused. Account sets keep the owner as text, and
  // the key 0 stands for a role's name.
  for (const auto& c : std::vector<Case>{
           {"accounts", "refused"},
           {"{accounts: {}}", "Accounts(FindAccountArgs { name: None, owner: None, format: Raw })"},
           {"{accounts: {name: x, owner: AQID, format: Json}}",
            "Accounts(FindAccountArgs { name: Some(\"x\"), owner: Some(PublicKey([1, 2, 3])), format: Json })"},
           {"{accounts: {owner: '!!'}}", "refused"},
           {"{accountSets: {owner: '!!'}}",
            "AccountSets(FindAccountSetArgs { name: None, owner: Some(\"!!\"), format: Raw })"},
           {"{accountMetadata: {name: x, format: json}}", "refused"},
           {"{actions: {name: ''}}", "refused"},
           {"{actions: {name: '', min_tx_id: 0, max_tx_id: " + kMax + ", limit: 20}}", actions},
           {"{actions: ['', 0, " + kMax + ", null, 20]}", actions},
           {"{actions: ['', 0, " + kMax + ", 20]}", "refused"},
           {"{actions: {name: '', min_tx_id: 0, max_tx_id: 1, limit: '20'}}", "refused"},
           {"{balances: {}}", "Balances { format: Raw }"},
           {"{balances: []}", "Balances { format: Raw }"},
           {"{banks: {format: Csv}}", "Banks { format: Csv }"},
           {"{roles: {name: a}}", "Roles { name: \"a\", format: Raw }"},
           {"{roles: {0: admin}}", "Roles { name: \"admin\", format: Raw }"},
           {"{roles: {name: a, format: json}}", "refused"},
           {"{roles: {name: a, name: b}}", "refused"},
           {"{roleBindings: {name: a}}", "refused"},
           {"{roleBindings: {name: a, format: Yaml}}", "RoleBindings { name: \"a\", format: Yaml }"},
           {"{directoryEntries: {cmd: ledger}}", "DirectoryEntries { cmd: Ledger }"},
           {"{transactions: {min_tx_id: 1, max_tx_id: 2, limit: 3, account: '" + kId + "'}}",
            "Transactions(FindTransactionArgs { min_tx_id: 1, max_tx_id: 2, limit: 3, account: Some(" + kChain +
                "), format: Raw })"},
           {"{transfers: {min_tx_id: 0, limit: 5, include_child_accounts: false, enhanced: true}}",
            "Transfers(FindTransferArgs { min_tx_id: 0, max_tx_id: None, account: None, context_id: None, limit: 5, "
            "include_child_accounts: false, enhanced: true, format: Raw })"},
           {"{transfers: {min_tx_id: 0, limit: 5, include_child_accounts: 'true', enhanced: true}}", "refused"},
       }) {
    // The YAML text follows a failure.
    EXPECT_EQ(batch(c.cmd), c.expected) << c.cmd;
  }
}

}  // namespace
}  // namespace r42::cli
