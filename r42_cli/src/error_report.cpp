/*
 * Turns an exception and the exceptions nested in it into a list of messages, outermost first, and
 * renders that list as an "Error:" report with a "Caused by:" section.
 */
#include "r42/cli/error_report.hpp"

#include <cstdio>
#include <string_view>

namespace r42::cli {

namespace {

// Depth first: each message is followed by those of the exception nested inside it. A
// nested_exception that is not a std::exception, or a thrown non-exception, appears as "unknown
// error".
void collect(const std::exception_ptr& error, std::vector<std::string>& out) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    out.emplace_back(e.what());
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      collect(std::current_exception(), out);
    }
  } catch (const std::nested_exception& n) {
    out.emplace_back("unknown error");
    if (auto inner = n.nested_ptr()) collect(inner, out);
  } catch (...) {
    out.emplace_back("unknown error");
  }
}

// Appends `text`, indenting every line after the first by `indent` spaces.
void append_indented(std::string& out, std::string_view text, std::size_t indent) {
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    out.append(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    out += '\n';
    out.append(indent, ' ');
    start = nl + 1;
  }
}

}  // namespace

std::vector<std::string> error_chain(const std::exception_ptr& error) {
  std::vector<std::string> chain;
  if (error) collect(error, chain);
  return chain;
}

std::string format_error_report(const std::vector<std::string>& chain) {
  std::string out = "Error: ";
  if (!chain.empty()) out += chain.front();
  if (chain.size() > 1) {
    out += "\n\nCaused by:";
    // A single cause is shown unnumbered and indented by four spaces.
    if (chain.size() == 2) {
      out += "\n    ";
      append_indented(out, chain[1], 4);
    } else {
      for (std::size_t i = 1; i < chain.size(); ++i) {
        char num[32];
        // %5zu right-aligns the index in five columns, so "\n    0: " starts the text after seven
        // columns, the same indent its continuation lines get.
        std::snprintf(num, sizeof num, "\n%5zu: ", i - 1);
        out += num;
        append_indented(out, chain[i], 7);
      }
    }
  }
  out += '\n';
  return out;
}

std::string error_report(const std::exception_ptr& error) { return format_error_report(error_chain(error)); }

}  // namespace r42::cli
