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

  // A run that has not ended after a minute is killed and fails the test. `in` is its standard
  // input.
  ProcessResult run(const std::vector<std::string>& args, const std::string& in = {}) const {
    ProcessOptions options;
    options.in = in;
    options.env = env_;
    options.cwd = dir_.path();
    ProcessResult result = r42::testing::run_process(R42_EXE, args, options);
    if (result.timed_out) {
      std::string line;
      for (const auto& a : args) line += " " + a;
      ADD_FAILURE() << "r42" << line << " did not end within " << options.time_limit.count() << " ms; it wrote "
                    << result.out << " and " << result.err;
    }
    return result;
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
