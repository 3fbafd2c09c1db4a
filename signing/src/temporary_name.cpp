#include "temporary_name.hpp"

#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace r42::signing {

namespace {

// The armed name, as the handler reads it: written only while disarmed.
char g_name[PATH_MAX];
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::mutex& writers() {
  static std::mutex m;
  return m;
}

// Only async-signal-safe calls: unlink, sigaction, raise.
extern "C" void remove_and_reraise(int signal) {
  if (g_armed.exchange(false)) ::unlink(g_name);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Blocked while the handler runs; delivered when it returns, and then ends the process.
  ::raise(signal);
}

std::string random_suffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kLetters[b % (sizeof kLetters - 1)];
  return suffix;
}

}  // namespace

std::string fresh_name(const std::filesystem::path& dir, std::string_view prefix) {
  return (dir / (std::string(prefix) + random_suffix())).string();
}

TemporaryName::TemporaryName() : lock_(writers()) {
  struct sigaction handler {};
  handler.sa_handler = remove_and_reraise;
  sigemptyset(&handler.sa_mask);
  for (int signal : kSignals) sigaddset(&handler.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], nullptr, &old_[i]) != 0) continue;
    // A signal the process ignores does not end it, and leaves nothing to clean up after.
    if (old_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(kSignals[i], &handler, nullptr) == 0;
  }
}

TemporaryName::~TemporaryName() {
  disarm();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
  }
}

bool TemporaryName::arm(const std::filesystem::path& dir, std::string_view prefix) {
  disarm();
  name_ = fresh_name(dir, prefix);
  if (name_.size() >= sizeof g_name) return false;
  std::memcpy(g_name, name_.c_str(), name_.size() + 1);
  g_armed.store(true);
  return true;
}

void TemporaryName::disarm() { g_armed.store(false); }

void TemporaryName::remove() {
  disarm();
  ::unlink(name_.c_str());
}

}  // namespace r42::signing
