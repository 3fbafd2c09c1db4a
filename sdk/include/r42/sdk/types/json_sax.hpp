// The common ground of the JSON readers that take records from nlohmann's SAX events rather than
// from a parsed tree: a tree keeps only one of two equal keys and stores every skipped value,
// while the events show each key and let skipped values pass unstored.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace r42::sdk::types::json_sax {

using Json = nlohmann::json;

// Where the parser stopped: the line (from 1) and the column of the last character read.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

class Reader : public nlohmann::json_sax<Json> {
 public:
  const std::string& error() const { return error_; }

  bool binary(binary_t&) override { return fail("unexpected binary value"); }
  // The parser's own message, without the library's "[json.exception.parse_error.101] " tag.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override;

 protected:
  // Inside a skipped value every event is passed over; these keep count of its nesting.
  bool skipping() const { return ignore_ > 0; }
  bool skip_value_open() { return ++ignore_, true; }
  // True when the close belonged to a skipped value.
  bool skip_value_close() {
    if (ignore_ == 0) return false;
    --ignore_;
    return true;
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    syntax_ = false;
    return false;
  }

 private:
  friend bool parse(std::string_view, Reader&, TextPosition*);
  std::size_t ignore_ = 0;
  std::string error_;
  bool syntax_ = false;
};

// Runs `reader` over exactly one JSON value in `body` (white space around it allowed). On failure
// returns false, with the message in `reader.error()`; `stopped`, when given, is where a record
// was refused (syntax errors name their position themselves).
bool parse(std::string_view body, Reader& reader, TextPosition* stopped = nullptr);

// The texts by which a refused value is named: "integer `5`", "string \"a\"", "map", ...
std::string describe_integer(std::int64_t v);
std::string describe_unsigned(std::uint64_t v);
std::string describe_float(const std::string& text);
std::string describe_bool(bool v);
std::string describe_string(const std::string& v);

}  // namespace r42::sdk::types::json_sax
