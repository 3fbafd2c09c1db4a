// The report the process entry prints for a failed run: "Error: " and the message, then the
// chain of causes. Causes come from C++ nested exceptions (std::throw_with_nested), outermost
// first.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace r42::cli {

// The texts of an exception and its nested causes, outermost first.
std::vector<std::string> error_chain(const std::exception_ptr& error);

// The full report for a chain: message first, then its causes. Ends with a line break.
std::string format_error_report(const std::vector<std::string>& chain);

std::string error_report(const std::exception_ptr& error);

}  // namespace r42::cli
