/*
 * Runs nlohmann's SAX parser over a string into a Reader while tracking the text position.
 * CountingIterator wraps a char pointer and, when it has a position, moves line and column per
 * character it passes. parse hands that position back only when the reader refused a value, not on
 * a syntax error, whose message already names the spot. The describe_ helpers format scalar values
 * for the reader's messages.
 */
#include "r42/sdk/types/json_sax.hpp"

#include <iterator>

#include "r42/base/debug.hpp"

namespace r42::sdk::types::json_sax {

namespace {

// A pointer into the text that keeps count of the lines and columns it passes, so that a record
// refused between two events can be placed.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, TextPosition* at) : p_(p), at_(at) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    // Only the begin iterator carries a position; the end iterator has none and counts nothing.
    if (at_) {
      if (*p_ == '\n') {
        // A newline starts the next line at column 0; every other character moves one column.
        ++at_->line;
        at_->column = 0;
      } else {
        ++at_->column;
      }
    }
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  // Equality compares only pointers, so a counting begin iterator still meets the non-counting
  // end.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  TextPosition* at_ = nullptr;
};

}  // namespace

bool Reader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
  std::string_view what = e.what();
  // Strips a leading bracketed id up to "] " so only the parser's description remains.
  if (auto close = what.find("] "); what.starts_with('[') && close != std::string_view::npos) {
    what.remove_prefix(close + 2);
  }
  // The parser's text quotes the bytes it stopped at.
  fail(base::debug::escape_controls(what));
  // Marks a syntax error so that parse leaves *stopped untouched.
  syntax_ = true;
  // Returning false tells the parser to stop.
  return false;
}

bool parse(std::string_view body, Reader& reader, TextPosition* stopped) {
  TextPosition at;
  CountingIterator first(body.data(), &at), last(body.data() + body.size(), nullptr);
  bool ok = Json::sax_parse(first, last, &reader);
  // The position is written only on failure, only if the caller asked for it, and only when a
  // reader callback refused rather than the parser.
  if (!ok && stopped && !reader.syntax_) *stopped = at;
  return ok;
}

std::string describe_integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(const std::string& text) { return "floating point `" + text + "`"; }
std::string describe_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string describe_string(const std::string& v) { return "string " + base::debug::quote(v); }

}  // namespace r42::sdk::types::json_sax
