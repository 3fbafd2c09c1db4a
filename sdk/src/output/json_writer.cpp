/*
 * Writes one item as indented JSON into OutBuf, driven by the Serializer calls. levels_ holds one
 * entry per open bracket, recording whether it is an array and whether it has an entry yet. Array
 * elements get their comma and line break from before_value, while object members get them from
 * key, which must come before each member's value.
 */
#include <cmath>

#include "writers.hpp"

namespace r42::sdk::output::detail {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The escape of a byte that cannot stand in a JSON string as it is, or 0.
char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

}  // namespace

void JsonWriter::newline_indent() {
  out_.put('\n');
  out_.repeat(' ', 2 * levels_.size());
}

// Top-level values and object member values need no separator here, because key has already
// written it.
void JsonWriter::before_value() {
  if (levels_.empty() || !levels_.back().array) return;
  Level& level = levels_.back();
  if (!level.empty) out_.put(',');
  level.empty = false;
  newline_indent();
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.put(bracket);
  levels_.push_back({bracket == '['});
}

// The level is popped before indenting, so the closing bracket lines up with its parent. An empty
// level closes on the same line, so an empty array stays "[]", while [1,2] becomes "[\n  1,\n
// 2\n]".
void JsonWriter::close(char bracket) {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline_indent();
  out_.put(bracket);
}

void JsonWriter::key(std::string_view name) {
  Level& level = levels_.back();
  if (!level.empty) out_.put(',');
  level.empty = false;
  newline_indent();
  quoted(name);
  out_.write(": ");
}

void JsonWriter::quoted(std::string_view text) {
  out_.put('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Runs of bytes that need no escape are copied in one write, and bytes from 0x80 up pass
    // unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.write(text.substr(start, i - start));
    start = i + 1;
    char escape[6] = {'\\', short_escape(c)};
    if (escape[1] != 0) {
      out_.write({escape, 2});
    } else {
      escape[1] = 'u';
      escape[2] = '0';
      escape[3] = '0';
      escape[4] = hex_digits[c >> 4];
      escape[5] = hex_digits[c & 15];
      out_.write({escape, 6});
    }
  }
  out_.write(text.substr(start));
  out_.put('"');
}

void JsonWriter::write_bool(bool v) {
  before_value();
  out_.write(v ? "true" : "false");
}

void JsonWriter::write_i64(std::int64_t v) {
  before_value();
  out_.write_int(v);
}

void JsonWriter::write_u64(std::uint64_t v) {
  before_value();
  out_.write_int(v);
}

template <typename Float>
void JsonWriter::write_float(Float v) {
  before_value();
  // JSON has no text for NaN or infinity, so both are written as null.
  if (!std::isfinite(v)) {
    out_.write("null");
    return;
  }
  char buf[32];
  out_.write(shortest_text(v, buf));
}

void JsonWriter::write_f64(double v) { write_float(v); }
void JsonWriter::write_f32(float v) { write_float(v); }

void JsonWriter::write_text(std::string_view v) {
  before_value();
  quoted(v);
}

void JsonWriter::write_bytes(std::span<const std::uint8_t> v) {
  open('[');
  for (auto b : v) write_u64(b);
  close(']');
}

void JsonWriter::write_none() {
  before_value();
  out_.write("null");
}

// A newtype variant is an object with the variant name as its only key. The struct form nests a
// second object under that key, which is why end_struct_variant closes twice.
void JsonWriter::begin_newtype_variant(const Variant& v) {
  open('{');
  key(v.name);
}

void JsonWriter::begin_struct_variant(const Variant& v) {
  begin_newtype_variant(v);
  open('{');
}

void JsonWriter::end_struct_variant() {
  close('}');
  close('}');
}

}  // namespace r42::sdk::output::detail
