// Signals that end `r42 create key-pair --file-path` at any moment of its run, the moment of
// writing the key included: the folder then holds the whole key file or nothing, never another
// file with the key in it. So it is where files have no name until they are complete, and where
// the file system makes no unnamed files and a temporary name must go with the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "r42_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using r42::testing::R42;

const std::vector<std::string> kArgs = {"create", "key-pair", "-a", "ed25519", "--file-path", "k.der"};

// Starts r42 in its folder with its environment, reading and writing nothing; with `unnamed`
// false, on a system where opening a file with O_TMPFILE fails with EOPNOTSUPP.
pid_t start(const R42& r42, const std::vector<std::string>& args, bool unnamed) {
  if (unnamed) return r42::testing::start_process(R42_EXE, args, r42.options());
  std::vector<std::string> wrapped{R42_EXE};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return r42::testing::start_process(R42_NO_UNNAMED_FILES_EXE, wrapped, r42.options());
}

void expect_whole_key_file_or_nothing(bool unnamed) {
  R42 r42;
  const auto& dir = r42.dir().path();
  auto left = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      auto name = e.path().filename().string();
      if (name != "home" && name != "no-certs") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  // How long a whole run takes here, so that the signals fall over all of it.
  Clock::duration run_time{};
  for (int i = 0; i < 3; ++i) {
    std::filesystem::remove(dir / "k.der");
    const auto began = Clock::now();
    pid_t pid = start(r42, kArgs, unnamed);
    ASSERT_GT(pid, 0);
    auto status = r42::testing::wait_for_exit(pid, 20s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    run_time = std::max(run_time, Clock::now() - began);
  }

  // SIGKILL cannot be caught: only a file system that makes unnamed files keeps it clean.
  std::vector<int> signals = {SIGINT, SIGTERM};
  if (int probe = unnamed ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1; probe >= 0) {
    ::close(probe);
    signals.push_back(SIGKILL);
  }
  std::mt19937 random(std::random_device{}());
  // The key is written late in a run, after most of its start-up: most signals fall there.
  std::uniform_real_distribution<double> share(0.4, 1.0);
  for (int signal : signals) {
    const auto budget_end = Clock::now() + 15s;
    for (int run = 0; run < 60 && Clock::now() < budget_end; ++run) {
      std::filesystem::remove(dir / "k.der");
      const auto delay = std::chrono::duration_cast<Clock::duration>(run_time * share(random));
      pid_t pid = start(r42, kArgs, unnamed);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(delay);
      ::kill(pid, signal);
      ASSERT_TRUE(r42::testing::wait_for_exit(pid, 20s)) << "r42 did not end after signal " << signal;
      auto names = left();
      if (names.empty()) continue;
      ASSERT_EQ(names, std::vector<std::string>{"k.der"}) << "signal " << signal << " after " << delay.count() << " ns";
      EXPECT_EQ(std::filesystem::file_size(dir / "k.der"), 83u) << "signal " << signal;
    }
  }
}

TEST(KeyFileSignals, ASignalAtAnyMomentLeavesTheWholeKeyFileOrNothing) { expect_whole_key_file_or_nothing(true); }

TEST(KeyFileSignals, WithoutUnnamedFilesTheTemporaryNameGoesWithTheSignal) { expect_whole_key_file_or_nothing(false); }

}  // namespace
