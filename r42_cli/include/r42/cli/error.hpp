// The command layer's error: a message, with the error that caused it (if any) nested inside
// through std::throw_with_nested. The process entry prints the chain (see error_report.hpp).
#pragma once

#include <stdexcept>
#include <string>

namespace r42::cli {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Throws Error(message) with `cause` nested under it.
template <typename Cause>
[[noreturn]] void throw_caused(const std::string& message, const Cause& cause) {
  try {
    throw cause;
  } catch (...) {
    std::throw_with_nested(Error(message));
  }
}

}  // namespace r42::cli
