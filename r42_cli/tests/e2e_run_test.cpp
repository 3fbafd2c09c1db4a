// End-to-end tests of `r42 run FILE batch|migration [--dry-run]`: the built binary runs as a
// child process without server address and key, as a dry run needs neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r42_process.hpp"

namespace {

using r42::testing::expect_run;
using r42::testing::R42;

using Args = std::vector<std::string>;

TEST(R42Run, EmptyFilesDoNothingExceptTheMigrationsOneTransaction) {
  for (const std::string content : {"", "# nothing to do\n", "---\n", "[]\n"}) {
    R42 r42;
    r42.file("f.yaml", content);
    for (const auto& args : std::vector<Args>{{"run", "f.yaml", "batch"},
                                              {"run", "f.yaml", "batch", "--dry-run"},
                                              {"r", "--dry-run", "f.yaml", "m"},
                                              {"run", "f.yaml", "migration", "--dry-run"}}) {
      expect_run(r42.run(args), 0, "", "", content + args.back());
    }
    // Even an empty migration sends its transaction, so it needs the ledger client.
    expect_run(r42.run({"run", "f.yaml", "migration"}), 1, "", "Error: server addr missing\n", content);
  }
}

TEST(R42Run, FileErrorsComeFirstInEveryMode) {
  R42 r42;
  r42.file("two.yaml", "- a\n---\n- b\n");
  r42.file("map.yaml", "# not a list\nfind: accounts\n");
  r42.file("nothing.yaml", "- {stdout: true}\n- {cmd: {nothing: {}}}\n");
  struct Case {
    std::string file, error;
  };
  for (const auto& c : std::vector<Case>{
           {"missing.yaml", "No such file or directory (os error 2)"},
           {"two.yaml", "deserializing from YAML containing more than one document is not supported"},
           {"map.yaml", "invalid type: map, expected a sequence at line 2 column 1"},
           // The whole file is read before anything runs: the auth entry is not refused.
           {"nothing.yaml", "data did not match any variant of untagged enum CommandsHelper"},
       }) {
    for (const auto& mode : {"batch", "migration"}) {
      for (const auto& dry : {true, false}) {
        Args args{"run", c.file, mode};
        if (dry) args.push_back("--dry-run");
        expect_run(r42.run(args), 1, "", "Error: " + c.error + "\n", c.file + " " + mode);
      }
    }
  }
}

// Nesting is checked before the parser builds anything: ten megabytes of "[" end the run at once,
// within a memory bound, at the first level too many.
TEST(R42Run, DeeplyNestedFilesAreRefusedBeforeTheyAreParsed) {
  R42 r42;
  r42.file("brackets.yaml", std::string(10 << 20, '['));
  std::string dashes;
  for (int i = 0; i < 1'000'000; ++i) dashes += "- ";
  r42.file("dashes.yaml", dashes);
  // A tag glued to the brackets does not hide them.
  r42.file("tagged.yaml", "- !a" + std::string(2 << 20, '['));
  for (const auto& [file, column] : std::vector<std::pair<std::string, int>>{
           {"brackets.yaml", 129}, {"dashes.yaml", 257}, {"tagged.yaml", 132}}) {
    expect_run(r42.run_bounded("", 256 << 10, {"run", file, "batch", "--dry-run"}), 1, "",
               "Error: recursion limit exceeded at line 1 column " + std::to_string(column) + "\n", file);
  }
}

TEST(R42Run, EntriesOfTheWrongKindAreRefusedWithTheirDebugForm) {
  R42 r42;
  struct Case {
    std::string entry, debug;
  };
  const std::vector<Case> cases{
      {"- username: ops\n  password: hunter2\n  stdout: false\n",
       "Auth(Auth { username: Some(\"ops\"), password: Some(\"<redacted>\"), stdout: false })"},
      {"- {auth_url: u, client_secret: s3cret, stdout: true}\n",
       "QelAuth(QelAuth { auth_url: \"u\", client_secret: \"<redacted>\", stdout: true })"},
      {"- {file: other.yaml, dry_run: true, cmd: migration, note: nested}\n",
       "Run { file: \"other.yaml\", dry_run: true, cmd: Migration }"},
      {"- {cmd: {contract: {path: c.bin}}}\n", "Endorse { cmd: Contract { path: \"c.bin\", output: None } }"},
      {"- {cmd: {action: {name: X, from: '01000000000000000000000000000000', payload: p}}}\n",
       "Invoke { cmd: Action { name: \"X\", from: [1], to: None, payload: Some(\"p\"), file: None } }"},
      {"- {cmd: {metrics: {ids: [], format: Raw}}}\n",
       "Observe { cmd: Metrics(ObserveArgs { ids: [], starting_from: None, format: Raw }) }"},
      {"- {cmd: {actions: {name: X, ids: ['01000000000000000000000000000000'], starting_from: 3, format: Json}}}\n",
       "Observe { cmd: Actions { name: \"X\", ids: [[1]], starting_from: Some(3), format: Json } }"},
  };
  for (const auto& c : cases) {
    r42.file("f.yaml", c.entry);
    for (const auto& dry : {true, false}) {
      Args extra = dry ? Args{"--dry-run"} : Args{};
      auto with = [&](Args args) {
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
      };
      expect_run(r42.run(with({"run", "f.yaml", "batch"})), 1, "",
                 "Error: non Get/Find/Query command in batch " + c.debug + "\n", c.entry + " in a batch");
      // A migration looks at every entry before it needs the ledger client.
      expect_run(r42.run(with({"run", "f.yaml", "migration"})), 1, "", "Error: non CUD command in batch " + c.debug + "\n",
                 c.entry + " in a migration");
    }
  }
  // Entries of no command's form.
  for (const std::string entry : {"- {cmd: {metrics: {ids: []}}}\n", "- {cmd: {metrics: {ids: [], format: raw}}}\n"}) {
    r42.file("f.yaml", entry);
    expect_run(r42.run({"run", "f.yaml", "batch", "--dry-run"}), 1, "",
               "Error: data did not match any variant of untagged enum CommandsHelper\n", entry);
  }
}

}  // namespace
