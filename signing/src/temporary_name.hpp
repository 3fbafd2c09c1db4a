// The name of a temporary file that must not outlive an interrupted process.
#pragma once

#include <signal.h>

#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

namespace r42::signing {

// "<prefix>" and six random letters or digits, in `dir`: a name no file is likely to bear.
std::string fresh_name(const std::filesystem::path& dir, std::string_view prefix);

// While an object lives, SIGINT and SIGTERM (unless the process ignores them) first remove the
// file that bears its armed name, if any, and then end the process by the signal's default
// action. SIGKILL cannot be caught: only a file without a name is safe from it. One object
// at a time: a second one waits for the first to go.
class TemporaryName {
 public:
  TemporaryName();
  // Disarms and restores the signals' earlier actions.
  ~TemporaryName();
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  // Chooses the fresh name "<prefix>" and six random letters or digits in `dir`, and arms it
  // before any file bears it, so that no signal finds the file unguarded. Returns false, with
  // nothing armed, for a name too long to keep.
  bool arm(const std::filesystem::path& dir, std::string_view prefix);
  // The file no longer bears the name, or another's does (a creation that found it taken).
  void disarm();
  // Removes the file by its name, and disarms.
  void remove();

  const std::string& name() const { return name_; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM};

  std::unique_lock<std::mutex> lock_;
  struct sigaction old_[std::size(kSignals)] {};
  bool installed_[std::size(kSignals)] = {};
  std::string name_;
};

}  // namespace r42::signing
