// End-to-end tests of `r42 show account` and of `show` entries in batch files: no server, no
// key, nothing on standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r42_process.hpp"

namespace {

using r42::testing::expect_run;
using r42::testing::R42;

// The top account of the tree used below: the Questions rows show depth 0, is-issuance true and
// is-leaf false, and parent-id refuses it as root.
const std::string kRoot = "01000000000000000000000000000000";
// A leaf at depth 3 whose ancestors include 01800002000000000000000000000002 and kRoot. It has the
// same digits as digits32 in IdsThatAreNoAccountIds.
const std::string kLeafBelowDepth1 = "01800002000000000900000000000003";
// A leaf at depth 1 under 07000000000000000000000000000000, a different top account from kRoot, so
// it is no descendant of kRoot's subtree.
const std::string kLeafBelowRoot7 = "07000000000900000000000000000001";

// parent-id prints the parent as lowercase hex on standard output, whatever case the id was typed
// in. Only the first 16 bytes count: the row with 17 bytes gets the same parent as the same id
// without its last byte.
TEST(R42ShowAccount, ParentId) {
  struct Row {
    std::string id, parent;
  };
  const Row rows[] = {
      {"01800002800003000000000400000005", "01800002800003000000000000000004"},  // leaf at depth 2
      {"01800002800003000000000000000004", "01800002000000000000000000000002"},  // issuance at depth 2
      {"01800002000000000000000000000002", kRoot},
      {kLeafBelowRoot7, "07000000000000000000000000000000"},
      {"018000028000030000000004000000057f", "01800002800003000000000000000004"},  // a 17th byte is ignored
      {"01ABCDEF000000000500000000000003", "01abcdef000000000000000000000002"},    // upper case in, lower out
  };
  R42 r42;
  for (const auto& row : rows) {
    expect_run(r42.run({"show", "account", row.id, "parent-id"}), 0, row.parent + "\n", "", row.id);
  }
  // A root has no parent, yet the run still exits 0: nothing goes to standard output, and the
  // message goes to standard error without the "Error: " prefix.
  expect_run(r42.run({"show", "account", kRoot, "parent-id"}), 0, "", "account is root\n", "root");
}

// Each answer prints bare on one line, and -f json does not change it. The aliases s, a and
// display run the same command. is-descendant-of is strict, so an account is never its own
// descendant, while is-eq-or-descendant-of also accepts the account itself. Accounts under another
// top account, or shallower ones asked against deeper ones, answer false.
TEST(R42ShowAccount, Questions) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"show", "account", kLeafBelowDepth1, "depth"}, "3"},
      {{"show", "account", kLeafBelowRoot7, "depth"}, "1"},
      {{"show", "account", "01800002800003000000000000000004", "depth"}, "4"},
      {{"show", "-f", "json", "account", kRoot, "depth"}, "0"},
      {{"s", "a", kRoot, "depth"}, "0"},
      {{"display", "account", kRoot + "ff", "depth"}, "0"},
      {{"show", "account", kLeafBelowDepth1, "is-leaf"}, "true"},
      {{"show", "account", kLeafBelowDepth1, "is-issuance"}, "false"},
      {{"show", "account", kRoot, "is-leaf"}, "false"},
      {{"show", "account", kRoot, "is-issuance"}, "true"},
      {{"show", "account", kLeafBelowDepth1, "is-descendant-of", "01800002000000000000000000000002"}, "true"},
      {{"show", "account", kLeafBelowDepth1, "is-descendant-of", kRoot}, "true"},
      {{"show", "account", kLeafBelowDepth1, "is-descendant-of", "01800003000000000000000000000002"}, "false"},
      {{"show", "account", kLeafBelowDepth1, "is-descendant-of", "07000000000000000000000000000000"}, "false"},
      {{"show", "account", kLeafBelowDepth1, "is-descendant-of", kLeafBelowDepth1}, "false"},
      {{"show", "account", kLeafBelowDepth1, "is-eq-or-descendant-of", kLeafBelowDepth1}, "true"},
      {{"show", "account", kLeafBelowDepth1, "is-eq-or-descendant-of", "01800002000000000000000000000002"}, "true"},
      {{"show", "account", kLeafBelowDepth1, "is-eq-or-descendant-of", "01800003000000000000000000000002"}, "false"},
      {{"show", "account", "01800002000000000000000000000002", "is-descendant-of", kLeafBelowDepth1}, "false"},
      {{"show", "account", kLeafBelowRoot7, "is-descendant-of", kLeafBelowRoot7}, "false"},
      {{"show", "account", "07000000000000000000000000000000", "is-descendant-of", kLeafBelowRoot7}, "false"},
      {{"show", "account", kLeafBelowRoot7, "is-descendant-of", "07000000000000000000000000000000"}, "true"},
  };
  R42 r42;
  // The message on failure names the id and the question, so a failing row can be found.
  for (const auto& row : rows) expect_run(r42.run(row.args), 0, row.out + "\n", "", row.args[3] + " " + row.args.back());
}

// Every bad id exits 1 with "Error: " and the reason on standard error. Hex decoding is checked
// first, then the byte length, then the id's structure. When both ids are bad, the account's own
// error wins, so it is parsed before the second id.
TEST(R42ShowAccount, IdsThatAreNoAccountIds) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  // 31 digits fail as odd hex. 30 digits decode to 15 bytes, one short of the 16 an id needs.
  // Longer ids are cut to 16 bytes rather than refused.
  const std::string digits32 = "01800002000000000900000000000003";
  const Row rows[] = {
      {{digits32.substr(0, 31), "depth"}, "Odd number of digits"},
      {{"0x" + digits32, "depth"}, "Invalid character 'x' at position 1"},
      {{digits32.substr(0, 30), "depth"}, "invalid length for raw ID byte slice"},
      {{"", "parent-id"}, "invalid length for raw ID byte slice"},
      {{"01000000000000000000000000000008", "depth"}, "maximum account ID depth exceeded"},
      {{"01000000000000000000000000000002", "is-leaf"}, "raw account ID value has invalid special bit values"},
      {{digits32.substr(0, 31), "is-descendant-of", "zz"}, "Odd number of digits"},
      {{digits32, "is-descendant-of", "zz"}, "Invalid character 'z' at position 0"},
      {{digits32, "is-eq-or-descendant-of", kRoot.substr(2)}, "invalid length for raw ID byte slice"},
  };
  R42 r42;
  for (const auto& row : rows) {
    // Each row holds only what follows `show account`.
    std::vector<std::string> args = {"show", "account"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    expect_run(r42.run(args), 1, "", "Error: " + row.error + "\n", row.error);
  }
}

// Argument parsing errors exit 2, leave standard output empty and write some message to standard
// error. -f belongs to `show` before the object, so it is refused after the question or the
// contract path. `parent` is not a question; only `parent-id` is.
TEST(R42ShowAccount, UsageErrors) {
  R42 r42;
  const std::vector<std::vector<std::string>> lines = {
      {"show"},
      {"show", "account"},
      {"show", "account", kRoot},
      {"show", "account", kRoot, "is-descendant-of"},
      {"show", "account", kRoot, "depth", "extra"},
      {"show", "account", kRoot, "depth", "-f", "json"},
      {"show", "contract", "c.bin", "-f", "json"},
      {"show", "account", kRoot, "parent"},
  };
  for (const auto& line : lines) {
    auto r = r42.run(line);
    EXPECT_EQ(r.status, 2) << line.back();
    EXPECT_EQ(r.out, "") << line.back();
    EXPECT_NE(r.err, "") << line.back();
  }
  // Help exits 0 and lists each question with its short description; one line is checked as a
  // sample.
  auto help = r42.run({"show", "account", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  is-eq-or-descendant-of  Show if account is\n"), std::string::npos) << help.out;
}

// A show entry in a batch file parses but is refused in batch and migration modes alike, quoted in
// its debug form. The id is not checked at parse time, which is why "x" reaches the refusal.
TEST(R42ShowAccount, ShowEntriesOfBatchFilesAreNeverRun) {
  R42 r42;
  r42.file("x.yaml", "- {format: Raw, cmd: {account: {id: x, cmd: ParentId}}}\n");
  const std::string x_form = "Show { format: Raw, cmd: Account { id: \"x\", cmd: ParentId } }";
  expect_run(r42.run({"run", "x.yaml", "batch"}), 1, "", "Error: non Get/Find/Query command in batch " + x_form + "\n",
             "batch");
  expect_run(r42.run({"run", "x.yaml", "migration", "--dry-run"}), 1, "",
             "Error: non CUD command in batch " + x_form + "\n", "migration");

  // An id that is also a valid account id still reads as `show`: nothing is sent.
  r42.file("id.yaml", "- {format: Json, cmd: {account: {id: \"01800002000000000900000000000003\", cmd: Depth}}}\n");
  const std::string id_form =
      "Show { format: Json, cmd: Account { id: \"01800002000000000900000000000003\", cmd: Depth } }";
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"--dry-run"}}) {
    std::vector<std::string> args = {"run", "id.yaml", "batch"};
    args.insert(args.end(), extra.begin(), extra.end());
    expect_run(r42.run(args), 1, "", "Error: non Get/Find/Query command in batch " + id_form + "\n", "valid id");
  }
  expect_run(r42.run({"run", "id.yaml", "migration"}), 1, "", "Error: non CUD command in batch " + id_form + "\n",
             "valid id, migration");

  // The question with an argument is written as a map keyed by its name, and its parent id is not
  // checked either.
  r42.file("p.yaml", "- {format: Yaml, cmd: {account: {id: x, cmd: {IsDescendantOf: {parent: y}}}}}\n");
  expect_run(r42.run({"run", "p.yaml", "batch", "--dry-run"}), 1, "",
             "Error: non Get/Find/Query command in batch Show { format: Yaml, cmd: Account { id: \"x\", cmd: "
             "IsDescendantOf { parent: \"y\" } } }\n",
             "with parent");

  // A contract entry written by name reads as `endorse contract`, tried before `show`: refused
  // all the same, and the file is never touched.
  r42.file("c.yaml", "- {format: Csv, cmd: {contract: {path: c.bin}}}\n");
  expect_run(r42.run({"run", "c.yaml", "batch"}), 1, "",
             "Error: non Get/Find/Query command in batch Endorse { cmd: Contract { path: \"c.bin\", output: None } }\n",
             "contract");
  // Keyed by position instead of by name, the same contract entry reads as `show contract`. Its
  // debug form then has no output field.
  r42.file("c1.yaml", "- {format: Csv, cmd: {1: {path: c.bin}}}\n");
  expect_run(r42.run({"run", "c1.yaml", "batch"}), 1, "",
             "Error: non Get/Find/Query command in batch Show { format: Csv, cmd: Contract { path: \"c.bin\" } }\n",
             "contract by position");

  for (const std::string entry : {"- {cmd: {account: {id: x, cmd: ParentId}}}\n",
                                  "- {format: json, cmd: {account: {id: x, cmd: ParentId}}}\n"}) {
    r42.file("bad.yaml", entry);
    expect_run(r42.run({"run", "bad.yaml", "batch", "--dry-run"}), 1, "",
               "Error: data did not match any variant of untagged enum CommandsHelper\n", entry);
  }
}

}  // namespace
