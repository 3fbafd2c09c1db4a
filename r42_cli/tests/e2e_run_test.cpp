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

TEST(R42Run, EntriesOfTheWrongKindAreRefusedWithTheirDebugForm) {
  R42 r42;
  r42.file("auth.yaml", "- username: ops\n  password: hunter2\n  stdout: false\n");
  r42.file("run.yaml", "- {file: other.yaml, dry_run: true, cmd: migration, note: nested}\n");
  const std::string auth = "Auth(Auth { username: Some(\"ops\"), password: Some(\"<redacted>\"), stdout: false })\n";
  const std::string run = "Run { file: \"other.yaml\", dry_run: true, cmd: Migration }\n";
  for (const auto& dry : {true, false}) {
    Args extra = dry ? Args{"--dry-run"} : Args{};
    auto with = [&](Args args) {
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    };
    expect_run(r42.run(with({"run", "auth.yaml", "batch"})), 1, "",
               "Error: non Get/Find/Query command in batch " + auth, "auth in a batch");
    expect_run(r42.run(with({"run", "auth.yaml", "migration"})), 1, "", "Error: non CUD command in batch " + auth,
               "auth in a migration");
    expect_run(r42.run(with({"run", "run.yaml", "batch"})), 1, "", "Error: non Get/Find/Query command in batch " + run,
               "run in a batch");
    // A migration looks at every entry before it needs the ledger client.
    expect_run(r42.run(with({"run", "run.yaml", "migration"})), 1, "", "Error: non CUD command in batch " + run,
               "run in a migration");
  }
}

}  // namespace
