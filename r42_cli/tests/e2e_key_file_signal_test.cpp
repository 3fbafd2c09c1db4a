// Signals that end `r42 create key-pair --file-path` at any moment of its run, the moment of
// writing the key included: the folder then holds the whole key file or nothing, never another
// file with the key in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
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

// Starts r42 in its folder with its environment, reading and writing nothing.
pid_t start(const R42& r42, const std::vector<std::string>& args) {
  const auto options = r42.options();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {"r42"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, R42_EXE, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The child's wait status; none when it had not ended within `limit`, and was killed.
std::optional<int> reap(pid_t pid, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(100us);
  }
  return status;
}

TEST(KeyFileSignals, ASignalAtAnyMomentLeavesTheWholeKeyFileOrNothing) {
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
    pid_t pid = start(r42, kArgs);
    ASSERT_GT(pid, 0);
    auto status = reap(pid, 20s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    run_time = std::max(run_time, Clock::now() - began);
  }

  // SIGKILL cannot be caught: only a file system that makes unnamed files keeps it clean.
  std::vector<int> signals = {SIGINT, SIGTERM};
  if (int probe = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); probe >= 0) {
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
      pid_t pid = start(r42, kArgs);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(delay);
      ::kill(pid, signal);
      ASSERT_TRUE(reap(pid, 20s)) << "r42 did not end after signal " << signal;
      auto names = left();
      if (names.empty()) continue;
      ASSERT_EQ(names, std::vector<std::string>{"k.der"}) << "signal " << signal << " after " << delay.count() << " ns";
      EXPECT_EQ(std::filesystem::file_size(dir / "k.der"), 83u) << "signal " << signal;
    }
  }
}

}  // namespace
