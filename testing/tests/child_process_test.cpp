// The child-process runner of the end-to-end tests: a hung child is killed at its time limit,
// and standard input is fed without stalling against a child that writes before it reads.
#include "r42/testing/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace r42::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

ProcessOptions shell_options() {
  ProcessOptions options;
  options.env["PATH"] = "/usr/bin:/bin";
  return options;
}

TEST(ChildProcess, AChildThatDoesNotEndIsKilledAtItsTimeLimit) {
  ProcessOptions options = shell_options();
  options.time_limit = milliseconds(300);
  struct Case {
    const char* what;
    const char* script;
  };
  for (const auto& c : {Case{"silent", "echo started; exec sleep 60"},
                        // Its outputs closed, it can only be caught by the wait.
                        Case{"outputs closed", "echo started; exec sleep 60 >&- 2>&-"}}) {
    auto start = steady_clock::now();
    ProcessResult r = run_process("/bin/sh", {"-c", c.script}, options);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    EXPECT_TRUE(r.timed_out) << c.what;
    EXPECT_EQ(r.status, -1) << c.what;
    EXPECT_EQ(r.out, "started\n") << c.what;
  }

  ProcessResult quick = run_process("/bin/sh", {"-c", "echo done; exit 3"}, options);
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.status, 3);
  EXPECT_EQ(quick.out, "done\n");
}

// Both sides move more than a pipe holds: the child fills its standard output before it reads
// anything, while the runner has a megabyte of input for it.
TEST(ChildProcess, InputIsFedWhileAChildThatWritesFirstIsRead) {
  ProcessOptions options = shell_options();
  options.time_limit = std::chrono::seconds(30);
  options.in = std::string(1 << 20, 'i');
  ProcessResult r = run_process("/bin/sh", {"-c", "head -c 1048576 /dev/zero; wc -c >&2"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(1 << 20, '\0'));
  EXPECT_EQ(r.err, "1048576\n");
}

}  // namespace
}  // namespace r42::testing
