// End-to-end tests of `r42 get` that need no ledger: the command line and batch dry runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r42_process.hpp"

namespace {

using r42::testing::expect_run;
using r42::testing::R42;

// `get --help` exits 0 with its help on standard output. A bare `get`, or its alias `g`, exits 2
// with that same text on standard error and nothing on standard output.
TEST(R42Get, ABareGetShowsItsHelpOnStandardError) {
  R42 r42;
  auto help = r42.run({"get", "--help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Get an item by id\n\nUsage: r42 get [OPTIONS] <COMMAND>\n")) << help.out;
  expect_run(r42.run({"get"}), 2, "", help.out, "get");
  expect_run(r42.run({"g"}), 2, "", help.out, "g");
}

// "abc" has an odd number of hex digits. The refusal comes from argument parsing, so the exit code
// is 2 and the usage line names `get account-set`.
TEST(R42Get, ValuesTheParserRefusesAreUsageErrorsOfTheSubcommand) {
  R42 r42;
  expect_run(r42.run({"get", "account-set", "abc"}), 2, "",
             "error: invalid value 'abc' for '<ID>': invalid length for raw ID byte slice\n\n"
             "Usage: r42 get account-set [OPTIONS] <ID>\n\nFor more information, try '--help'.\n",
             "odd hex id");
}

// Parsing needs no -s; only running the command does. It then fails with exit 1 and a capitalised
// "Error:" instead of the parser's "error:".
TEST(R42Get, TheLedgerClientIsNeededOnlyOnceTheCommandRuns) {
  R42 r42;
  expect_run(r42.run({"get", "bank", "0a0b"}), 1, "", "Error: server addr missing\n", "no server");
}

TEST(R42Get, BatchDryRunsShowEachEntry) {
  R42 r42;
  // The file holds three YAML spellings of an entry: a flow mapping, a two-element list giving id
  // and format, and a nested block mapping under the camel-case key roleBinding.
  r42.file("get.yaml",
           "- cmd: {account: {id: '01800002000000000500000000000003'}}\n"
           "- cmd: {action: [5, Json]}\n"
           "- cmd:\n    roleBinding: {id: 0a0b, format: Yaml}\n");
  // Entries without a format show Raw. The hex id 0a0b shows as the bytes b"\n\x0b" because 0x0a
  // prints as a newline escape.
  expect_run(r42.run({"run", "get.yaml", "batch", "--dry-run"}), 0,
             "getting: Account(\n"
             "    GetStoreItemArgs {\n"
             "        id: [1, 2; 5],\n"
             "        format: Raw,\n"
             "    },\n"
             ")\n"
             "getting: Action {\n"
             "    id: 5,\n"
             "    format: Json,\n"
             "}\n"
             "getting: RoleBinding(\n"
             "    GetStoreItemArgs {\n"
             "        id: Hex(\n"
             "            b\"\\n\\x0b\",\n"
             "        ),\n"
             "        format: Yaml,\n"
             "    },\n"
             ")\n",
             "", "dry run");
  // The first entry of the wrong kind ends the dry run: what came before stays printed, what
  // follows is not looked at.
  r42.file("mixed.yaml",
           "- cmd: {action: [5, Json]}\n"
           "- {stdout: true}\n"
           "- cmd: {bank: {id: 0a0b}}\n");
  // The run exits 1 with the Action entry already on standard output, and the error names the Auth
  // entry it stopped at.
  expect_run(r42.run({"run", "mixed.yaml", "batch", "--dry-run"}), 1,
             "getting: Action {\n"
             "    id: 5,\n"
             "    format: Json,\n"
             "}\n",
             "Error: non Get/Find/Query command in batch Auth(Auth { username: None, password: None, stdout: true "
             "})\n",
             "stops at the wrong kind");
  // The kinds that fetch no record by id.
  r42.file("values.yaml",
           "- cmd: blockHeight\n"
           "- cmd: {keyPair: {format: HexStr}}\n"
           "- cmd: {transfer: [5, true]}\n");
  expect_run(r42.run({"run", "values.yaml", "batch", "--dry-run"}), 0,
             "getting: BlockHeight\n"
             "getting: KeyPair {\n"
             "    format: HexStr,\n"
             "}\n"
             "getting: Transfer {\n"
             "    id: 5,\n"
             "    enhanced: true,\n"
             "    format: Raw,\n"
             "}\n",
             "", "values");
  // A transfer list holding only the id, and the kebab-case hex-str where the file expects HexStr,
  // are both refused while the file loads, before any entry is printed.
  for (const char* entry : {"- cmd: {transfer: [5]}\n", "- cmd: {keyPair: {format: hex-str}}\n"}) {
    r42.file("refused.yaml", entry);
    expect_run(r42.run({"run", "refused.yaml", "batch", "--dry-run"}), 1, "",
               "Error: data did not match any variant of untagged enum CommandsHelper\n", entry);
  }
  // In a migration a get entry is of the wrong kind.
  expect_run(r42.run({"run", "get.yaml", "migration", "--dry-run"}), 1, "",
             "Error: non CUD command in batch Get { cmd: Account(GetStoreItemArgs { id: [1, 2; 5], format: Raw }) }\n",
             "migration");
}

}  // namespace
