// The command lines, batch-file entries and debug forms of `endorse`, `invoke` and `observe`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_forms.hpp"
#include "r42/cli/commands/invoke.hpp"
#include "r42/cli/opts.hpp"

namespace r42::cli {
namespace {

using testing::from_batch;
using testing::parsed;

// Prepends the program name and takes the text of the Exit variant; std::get throws if parsing
// does not end in an exit, which fails the test.
std::string help(std::vector<std::string> args) {
  args.insert(args.begin(), "r42");
  return std::get<cmdline::Exit>(Opts::try_parse(args)).out;
}

// Arguments without the program name, and either the command's debug form or "exit N: " followed
// by the parser's message.
struct Case {
  std::vector<std::string> args;
  std::string expected;
};

// The arguments are joined with spaces only to label a failing case.
void expect_parsed(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(parsed(c.args), c.expected) << line;
  }
}

// One YAML flow entry and its expected debug form, or "none" when the entry reads as no command.
struct BatchCase {
  std::string yaml;
  std::string expected;
};

// The YAML text itself labels a failing case.
void expect_batch(const std::vector<BatchCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(from_batch(c.yaml), c.expected) << c.yaml;
}

// Both IDs are 32 hex digits; a shorter value such as "[1]" is refused with "invalid length for
// raw ID byte slice".
constexpr const char* kLeaf = "01800002000000000500000000000003";  // [1, 2; 5]
constexpr const char* kRoot = "01000000000000000000000000000000";  // [1]

// ---------------------------------------------------------------------------------------------
// endorse

TEST(EndorseCommand, CommandLine) {
  // `e` and `c` are aliases of `endorse` and `contract`, and `--path=c.bin` parses like a separate
  // value. Output may equal path. `endorse` alone exits with code 2 and its "Endorse items" text,
  // and `--path` is required even when `-o` is given.
  expect_parsed({
      {{"endorse", "contract", "--path", "c.bin", "-o", "out.bin"},
       "Endorse { cmd: Contract { path: \"c.bin\", output: Some(\"out.bin\") } }"},
      {{"e", "c", "--path=c.bin"}, "Endorse { cmd: Contract { path: \"c.bin\", output: None } }"},
      {{"endorse", "contract", "--path", "c", "--output", "c"},
       "Endorse { cmd: Contract { path: \"c\", output: Some(\"c\") } }"},
      {{"endorse"}, "exit 2: Endorse items"},
      {{"endorse", "contract"}, "exit 2: error: the following required argument was not provided: --path <PATH>"},
      {{"endorse", "contract", "-o", "x"},
       "exit 2: error: the following required argument was not provided: --path <PATH>"},
  });
}

// An entry may be a map or a list by position, with `~` for no output. An unknown key such as
// `note` is passed over. A missing path, a duplicate key or the capitalised `Contract` reads as
// nothing.
TEST(EndorseCommand, BatchEntries) {
  expect_batch({
      {"{cmd: {contract: {path: p, output: o}}}", "Endorse { cmd: Contract { path: \"p\", output: Some(\"o\") } }"},
      {"{cmd: {contract: {path: p}}}", "Endorse { cmd: Contract { path: \"p\", output: None } }"},
      {"{cmd: {contract: [p, ~]}}", "Endorse { cmd: Contract { path: \"p\", output: None } }"},
      {"{cmd: {contract: {path: p, output: ~, note: x}}}", "Endorse { cmd: Contract { path: \"p\", output: None } }"},
      {"{cmd: {contract: {output: o}}}", "none"},
      {"{cmd: {contract: {path: p, path: q}}}", "none"},
      {"{cmd: {Contract: {path: p}}}", "none"},
  });
}

// ---------------------------------------------------------------------------------------------
// invoke

TEST(InvokeCommand, CommandLine) {
  // The value is glued to the short flag, to show that `-t<ID>` parses like `-t <ID>`.
  const std::string to_leaf = std::string("-t") + kLeaf;
  // `--pl` and `--body` are aliases of `--payload`, and an empty payload is Some("") rather than
  // None. On the command line `--to` is required, and `--payload` conflicts with `--file`.
  expect_parsed({
      {{"invoke", "action", "-n", "X", "--from", kRoot, "-t", kLeaf},
       "Invoke { cmd: Action { name: \"X\", from: [1], to: Some([1, 2; 5]), payload: None, file: None } }"},
      {{"i", "a", "--name", "X", "--from", kRoot, "--to", kLeaf, "--payload", ""},
       "Invoke { cmd: Action { name: \"X\", from: [1], to: Some([1, 2; 5]), payload: Some(\"\"), file: None } }"},
      {{"invoke", "action", "-n", "X", "--from", kRoot, to_leaf, "--pl", "p"},
       "Invoke { cmd: Action { name: \"X\", from: [1], to: Some([1, 2; 5]), payload: Some(\"p\"), file: None } }"},
      {{"invoke", "action", "-n", "X", "--from", kRoot, to_leaf, "--body", "b"},
       "Invoke { cmd: Action { name: \"X\", from: [1], to: Some([1, 2; 5]), payload: Some(\"b\"), file: None } }"},
      {{"invoke", "action", "-n", "X", "--from", kRoot, to_leaf, "-f", "p.bin"},
       "Invoke { cmd: Action { name: \"X\", from: [1], to: Some([1, 2; 5]), payload: None, file: Some(\"p.bin\") } }"},
      {{"invoke"}, "exit 2: Invoke action"},
      {{"invoke", "action", "-n", "X", "--from", kRoot},
       "exit 2: error: the following required argument was not provided: <--to <TO>>"},
      {{"invoke", "action", "--from", kRoot, "-t", kLeaf},
       "exit 2: error: the following required argument was not provided: --name <NAME>"},
      {{"invoke", "action", "-n", "X", "--from", "[1]", "-t", kLeaf},
       "exit 2: error: invalid value '[1]' for '--from <FROM>': invalid length for raw ID byte slice"},
      {{"invoke", "action", "-n", "X", "--from", kRoot, "-t", kLeaf, "--payload", "p", "-f", "f"},
       "exit 2: error: the argument '--payload <PAYLOAD>' cannot be used with '--file <FILE>'"},
  });
}

// The help opens with the command's name line, then the indented description and usage block,
// before the options.
TEST(InvokeCommand, HelpHasItsOwnLayoutWithABoldUsageLine) {
  // The description and the "Usage:" line are indented by twelve spaces.
  const std::string indent(12, ' ');
  // The usage line is indented by twenty spaces. ANSI bold codes wrap the command path and each
  // required flag, but not the placeholders.
  const std::string usage = std::string(20, ' ') +
                            "\x1b[1mr42 invoke action\x1b[0m [OPTIONS] \x1b[1m--name\x1b[0m <NAME> "
                            "\x1b[1m--from\x1b[0m <FROM> \x1b[1m--to\x1b[0m <TO>\n";
  // The long and short help flags must give the same opening for this subcommand.
  for (const char* flag : {"--help", "-h"}) {
    std::string text = help({"invoke", "action", flag});
    // Only the text before "Options:" is compared exactly; the options are checked by a search
    // just below.
    EXPECT_EQ(text.substr(0, text.find("Options:")),
              "r42-invoke-action \n" + indent + "Invokes a registered action\n\n" + indent + "Usage:\n" + usage + "\n" +
                  indent)
        << flag;
    // Two leading spaces, then the short and long forms of `--name`.
    EXPECT_NE(text.find("  -n, --name <NAME>"), std::string::npos) << flag;
  }
  // Six lines without a final line end.
  EXPECT_EQ(commands::InvokeCommand::command().subcommands.at(0).help_template.size(), 244u);
}

TEST(InvokeCommand, BatchEntries) {
  // The IDs are quoted so YAML reads them as strings; an integer such as `to: 5` reads as nothing.
  const std::string root = std::string("'") + kRoot + "'";
  const std::string leaf = std::string("'") + kLeaf + "'";
  // Unlike the command line, a batch entry may omit `to` and may give both payload and file. The
  // list form is positional, with `~` for each absent value, and a list of only name and from is
  // refused.
  expect_batch({
      {"{cmd: {action: {name: X, from: " + root + ", to: " + leaf + ", payload: p, file: f}}}",
       "Invoke { cmd: Action { name: \"X\", from: [1], to: Some([1, 2; 5]), payload: Some(\"p\"), file: "
       "Some(\"f\") } }"},
      // No target: any account. Payload and file together are not refused here.
      {"{cmd: {action: {name: X, from: " + root + "}}}",
       "Invoke { cmd: Action { name: \"X\", from: [1], to: None, payload: None, file: None } }"},
      {"{cmd: {action: [X, " + root + ", ~, ~, f]}}",
       "Invoke { cmd: Action { name: \"X\", from: [1], to: None, payload: None, file: Some(\"f\") } }"},
      {"{cmd: {action: {from: " + root + "}}}", "none"},
      {"{cmd: {action: {name: X}}}", "none"},
      {"{cmd: {action: {name: X, from: '[1]'}}}", "none"},
      {"{cmd: {action: {name: X, from: " + root + ", to: 5}}}", "none"},
      {"{cmd: {action: [X, " + root + "]}}", "none"},
  });
}

// ---------------------------------------------------------------------------------------------
// observe

TEST(ObserveCommand, CommandLine) {
  // Debug form of an ObserveArgs with no IDs, no starting point and the default Raw format.
  const std::string args_none = "ObserveArgs { ids: [], starting_from: None, format: Raw }";
  // The subcommand aliases are `o`, `a`, `t`, `m` and `ac`, and `--sf`, `--start` and `--from`
  // stand for `--starting-from`. Format values ignore case ("JSON", "csv"). `-i` repeats and keeps
  // duplicates. actions requires `--name` and accepts `--ids`, but refuses `--sf`; accounts
  // refuses `--ids`.
  expect_parsed({
      {{"observe", "metrics"}, "Observe { cmd: Metrics(" + args_none + ") }"},
      {{"o", "a", "-i", kLeaf, "-i", kLeaf, "--starting-from", "0"},
       "Observe { cmd: Accounts(ObserveArgs { ids: [[1, 2; 5], [1, 2; 5]], starting_from: Some(0), format: Raw }) }"},
      {{"observe", "t", "--sf", "7", "-f", "JSON"},
       "Observe { cmd: Transfers(ObserveArgs { ids: [], starting_from: Some(7), format: Json }) }"},
      {{"observe", "m", "--start", "1", "-f", "csv"},
       "Observe { cmd: Metrics(ObserveArgs { ids: [], starting_from: Some(1), format: Csv }) }"},
      {{"observe", "transfers", "--from", "2"},
       "Observe { cmd: Transfers(ObserveArgs { ids: [], starting_from: Some(2), format: Raw }) }"},
      {{"observe", "ac", "-n", "X", "--ids", kRoot, "-i", kLeaf, "--starting-from", "3", "-f", "yaml"},
       "Observe { cmd: Actions { name: \"X\", ids: [[1], [1, 2; 5]], starting_from: Some(3), format: Yaml } }"},
      {{"observe", "actions", "-n", "X"}, "Observe { cmd: Actions { name: \"X\", ids: [], starting_from: None, format: Raw } }"},
      {{"observe"}, "exit 2: Observe changes"},
      {{"observe", "actions"}, "exit 2: error: the following required argument was not provided: --name <NAME>"},
      {{"observe", "actions", "-n", "X", "--sf", "1"}, "exit 2: error: unexpected argument '--sf' found"},
      {{"observe", "accounts", "--ids", kLeaf}, "exit 2: error: unexpected argument '--ids' found"},
      {{"observe", "accounts", "-i", "[1]"},
       "exit 2: error: invalid value '[1]' for '-i <IDS>': invalid length for raw ID byte slice"},
      {{"observe", "accounts", "--starting-from", "x"},
       "exit 2: error: invalid value 'x' for '--starting-from <STARTING_FROM>': invalid digit found in string"},
      {{"observe", "metrics", "-f", "xml"}, "exit 2: error: invalid value 'xml' for '--format <FORMAT>': no match"},
  });
}

// The long help of metrics ends with its extra text; the short help leaves it out.
TEST(ObserveCommand, MetricsLongHelpEndsWithItsText) {
  const std::string text =
      "Metrics include transfer volume, number of transfers, transfer errors and accounts created since the last "
      "report. Refreshed approximately every 25 seconds.\n";
  std::string long_help = help({"observe", "metrics", "--help"});
  // Stops the test first, so the substr below never gets a start past the end.
  ASSERT_GE(long_help.size(), text.size());
  EXPECT_EQ(long_help.substr(long_help.size() - text.size()), text);
  // `-h` gives the short help, which lacks the "Refreshed" sentence.
  EXPECT_EQ(help({"observe", "metrics", "-h"}).find("Refreshed"), std::string::npos);
  EXPECT_NE(long_help.find("  -i <IDS>"), std::string::npos);
  // The long help shows the default format.
  EXPECT_NE(long_help.find("output format [default: raw]"), std::string::npos);
  // The short help of actions names json, yaml and raw.
  EXPECT_NE(help({"observe", "actions", "-h"}).find("Set output format (one of 'json', 'yaml', 'raw')"),
            std::string::npos);
}

// In batch entries `ids` and `format` are required, and the format must use its variant's exact
// case (Raw, not raw). A list reads as `[ids, starting_from, format]`.
TEST(ObserveCommand, BatchEntries) {
  const std::string leaf = std::string("'") + kLeaf + "'";
  // Each of these reads as nothing: duplicate keys, an integer ID, a negative starting point,
  // actions without its name, or the capitalised `Metrics` key.
  expect_batch({
      {"{cmd: {metrics: {ids: [], format: Raw}}}",
       "Observe { cmd: Metrics(ObserveArgs { ids: [], starting_from: None, format: Raw }) }"},
      {"{cmd: {accounts: {ids: [" + leaf + ", " + leaf + "], starting_from: 0, format: Json}}}",
       "Observe { cmd: Accounts(ObserveArgs { ids: [[1, 2; 5], [1, 2; 5]], starting_from: Some(0), format: Json }) }"},
      {"{cmd: {transfers: [[], ~, Csv]}}",
       "Observe { cmd: Transfers(ObserveArgs { ids: [], starting_from: None, format: Csv }) }"},
      {"{cmd: {actions: {name: X, ids: [], starting_from: 5, format: Yaml}}}",
       "Observe { cmd: Actions { name: \"X\", ids: [], starting_from: Some(5), format: Yaml } }"},
      {"{cmd: {metrics: {ids: []}}}", "none"},
      {"{cmd: {metrics: {ids: [], format: raw}}}", "none"},
      {"{cmd: {metrics: {format: Raw}}}", "none"},
      {"{cmd: {metrics: {ids: [], format: Raw, format: Raw}}}", "none"},
      {"{cmd: {metrics: {ids: [5], format: Raw}}}", "none"},
      {"{cmd: {metrics: {ids: [], starting_from: -1, format: Raw}}}", "none"},
      {"{cmd: {actions: {ids: [], format: Raw}}}", "none"},
      {"{cmd: {Metrics: {ids: [], format: Raw}}}", "none"},
  });
}

}  // namespace
}  // namespace r42::cli
