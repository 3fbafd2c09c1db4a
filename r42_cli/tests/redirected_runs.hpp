// Runs of the built r42 whose standard output is no plain pipe to the test: a full disk, or a
// reader that goes away after the first line. A shell sets the redirection up, so that r42 sees
// exactly what it would see from the command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "r42_process.hpp"

namespace r42::testing {

// `r42 <args> > /dev/full`.
inline ProcessResult run_into_full_disk(const R42& r42, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" > /dev/full", R42_EXE});
  return run_process("/bin/sh", args, r42.options());
}

// `r42 <args> <&-` or `r42 <args> >&-`, as `closing` says: r42 started with a standard
// descriptor closed. A run that has not ended after 20 seconds is killed (status -1).
inline ProcessResult run_with_closed(const R42& r42, const std::string& closing, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" " + closing, R42_EXE});
  ProcessOptions options = r42.options();
  options.time_limit = std::chrono::seconds(20);
  return run_process("/bin/sh", args, options);
}

// `r42 <args> | head -n1`, bounded by `limit`. The status is r42's own: 128 and the signal's
// number when a signal ended it.
inline ProcessResult run_into_head(const R42& r42, std::vector<std::string> args, std::chrono::milliseconds limit) {
  args.insert(args.begin(), {"-c", "\"$0\" \"$@\" | /usr/bin/head -n1; exit \"${PIPESTATUS[0]}\"", R42_EXE});
  ProcessOptions options = r42.options();
  options.time_limit = limit;
  return run_process("/bin/bash", args, options);
}

}  // namespace r42::testing
