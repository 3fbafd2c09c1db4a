// One run of the built r42 program as a child process, for the end-to-end tests: a fresh
// working directory, HOME below it, and no environment beyond what the test sets.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "r42/testing/child_process.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::testing {

class R42 {
 public:
  R42() {
    std::filesystem::create_directory(dir_ / "home");
    std::filesystem::create_directory(dir_ / "no-certs");
    env_["HOME"] = (dir_ / "home").native();
    // The roots are a test CA of our own, so that no test depends on the machine's store.
    env_["SSL_CERT_FILE"] = std::string(R42_TEST_DATA_DIR) + "/test_root.pem";
    env_["SSL_CERT_DIR"] = (dir_ / "no-certs").native();
  }

  R42& env(const std::string& name, const std::string& value) {
    env_[name] = value;
    return *this;
  }

  R42& file(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return *this;
  }

  // A run that has not ended after a minute is killed and fails the test.
  ProcessResult run(const std::vector<std::string>& args) const { return run(args, ""); }
  // The same with `in` on standard input.
  ProcessResult run(const std::vector<std::string>& args, const std::string& in) const {
    ProcessOptions options = this->options(in);
    ProcessResult result = r42::testing::run_process(R42_EXE, args, options);
    if (result.timed_out) {
      std::string line;
      for (const auto& a : args) line += " " + a;
      ADD_FAILURE() << "r42" << line << " did not end within " << options.time_limit.count() << " ms; it wrote "
                    << result.out << " and " << result.err;
    }
    return result;
  }

  // The same run started by a shell that first bounds the program's data memory to `data_kib`
  // KiB (a run that would need more fails instead of growing) and, when `feed` is not empty,
  // gives it the output of the shell command `feed` on standard input: input of any size
  // without holding it here.
  ProcessResult run_bounded(const std::string& feed, std::size_t data_kib, const std::vector<std::string>& args) const {
    std::string script = "ulimit -d " + std::to_string(data_kib) + " && " + (feed.empty() ? "" : feed + " | ") +
                         "exec \"$0\" \"$@\"";
    std::vector<std::string> shell_args{"-c", script, R42_EXE};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    ProcessOptions options = this->options();
    ProcessResult result = r42::testing::run_process("/bin/sh", shell_args, options);
    if (result.timed_out) ADD_FAILURE() << script << " did not end within " << options.time_limit.count() << " ms";
    return result;
  }

  // The environment, folder and standard input of a run, for other ways of starting the program.
  ProcessOptions options(const std::string& in = "") const {
    ProcessOptions options;
    options.env = env_;
    options.cwd = dir_.path();
    options.in = in;
    return options;
  }

  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  std::map<std::string, std::string> env_;
};

inline void expect_run(const ProcessResult& r, int status, const std::string& out, const std::string& err,
                       const std::string& what) {
  EXPECT_EQ(r.status, status) << what;
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, err) << what;
}

}  // namespace r42::testing
