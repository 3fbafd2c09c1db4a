/*
 * Checks the text layout of an error chain, whose first message is the outermost. A single cause
 * sits unnumbered under "Caused by:", while two or more are numbered from 0. Later lines of a
 * multi-line message are indented to line up under the text. An exception_ptr is walked from the
 * outermost exception through each nested one.
 */
#include "r42/cli/error_report.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using r42::cli::error_report;
using r42::cli::format_error_report;

TEST(ErrorReport, Layouts) {
  struct Case {
    std::vector<std::string> chain;
    std::string report;
  } cases[] = {
      {{"boom"}, "Error: boom\n"},
      {{"outer", "inner"}, "Error: outer\n\nCaused by:\n    inner\n"},
      {{"outer", "a", "b"}, "Error: outer\n\nCaused by:\n    0: a\n    1: b\n"},
      {{"outer", "a", "b", "c"}, "Error: outer\n\nCaused by:\n    0: a\n    1: b\n    2: c\n"},
      {{"outer", "line1\nline2"}, "Error: outer\n\nCaused by:\n    line1\n    line2\n"},
      {{"outer", "a", "line1\nline2"},
       "Error: outer\n\nCaused by:\n    0: a\n    1: line1\n       line2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error_report(c.chain), c.report);
}

// With twelve causes the numbers are right-aligned, so 9 gets one more leading space than 10 and
// 11 and every colon stays in one column.
TEST(ErrorReport, TwelveCausesKeepTheNumberColumn) {
  std::vector<std::string> chain{"outer"};
  for (int i = 0; i < 12; ++i) chain.push_back("c");
  auto report = format_error_report(chain);
  EXPECT_NE(report.find("\n    9: c\n   10: c\n   11: c\n"), std::string::npos) << report;
}

TEST(ErrorReport, WalksNestedExceptions) {
  std::exception_ptr error;
  try {
    try {
      try {
        throw std::runtime_error("innermost");
      } catch (...) {
        // Each throw_with_nested wraps the exception being handled, so the chain reads outer,
        // middle, innermost.
        std::throw_with_nested(std::runtime_error("middle"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_EQ(error_report(error), "Error: outer\n\nCaused by:\n    0: middle\n    1: innermost\n");
}
