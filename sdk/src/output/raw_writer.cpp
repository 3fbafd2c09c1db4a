/*
 * Writes one item in the raw notation into OutBuf. Records go in parentheses with bare keys, maps
 * in braces with quoted keys, and lists in brackets; optionals are written as Some(...) or None,
 * and variants by name. frames_ holds one frame per open bracket, telling its kind and whether it
 * has an entry yet. level_ counts only the open records and maps, and it decides whether their
 * entries get lines of their own. Every value starts with before_value, which adds list separators
 * and enforces the nesting limit, and key must precede each record or map entry.
 */
#include <cmath>
#include <string>

#include "r42/base/debug.hpp"
#include "r42/base/utf8.hpp"
#include "r42/base/base64.hpp"
#include "writers.hpp"

namespace r42::sdk::output::detail {

namespace {

// Records and maps down to this level are laid out over lines; deeper ones stand on one line.
constexpr int depth_limit = 4;
// Values nested deeper than this are refused.
constexpr std::size_t nesting_limit = 128;

bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '\\'; }

}  // namespace

void RawWriter::indent(int levels) { out_.repeat(' ', static_cast<std::size_t>(4 * levels)); }

void RawWriter::before_value() {
  // The check counts every open frame, lists and wrappers included, and throws once more than 128
  // are open, before any of the value is written.
  if (frames_.size() > nesting_limit) throw WriteError("Exceeded recursion limit");
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  if (frame.kind != Kind::List) return;
  if (!frame.first) out_.write(", ");
  frame.first = false;
}

void RawWriter::open_fields(Kind kind, char bracket) {
  out_.put(bracket);
  ++level_;
  frames_.push_back({kind});
}

void RawWriter::key(std::string_view name) {
  Frame& frame = frames_.back();
  // At level five and deeper the entries run on one line, as in "(a: 1, b: 2)". Down to level
  // four, each entry gets its own line, indented four spaces per level.
  if (frame.first) {
    if (level_ <= depth_limit) out_.put('\n');
    frame.first = false;
  } else {
    out_.put(',');
    out_.put(level_ <= depth_limit ? '\n' : ' ');
  }
  if (level_ <= depth_limit) indent(level_);
  if (frame.kind == Kind::Map) {
    quoted(name);
  } else {
    out_.write(name);
  }
  out_.write(": ");
}

void RawWriter::end_fields(char bracket) {
  bool empty = frames_.back().first;
  frames_.pop_back();
  // A filled multi-line collection ends with a trailing comma and its bracket at the parent's
  // indent, so a record holding a: 1 at level one becomes "(\n    a: 1,\n)". An empty one is just
  // "()".
  if (!empty && level_ <= depth_limit) {
    out_.write(",\n");
    indent(level_ - 1);
  }
  out_.put(bracket);
  --level_;
}

void RawWriter::close(char bracket) {
  frames_.pop_back();
  out_.put(bracket);
}

void RawWriter::begin_record(std::string_view) {
  before_value();
  open_fields(Kind::Record, '(');
}

void RawWriter::begin_map() {
  before_value();
  open_fields(Kind::Map, '{');
}

void RawWriter::begin_list() {
  before_value();
  out_.put('[');
  frames_.push_back({Kind::List});
}

void RawWriter::begin_some() {
  before_value();
  out_.write("Some(");
  frames_.push_back({Kind::Wrapper});
}

void RawWriter::write_none() {
  before_value();
  out_.write("None");
}

void RawWriter::write_unit_variant(const Variant& v) {
  before_value();
  out_.write(v.name);
}

void RawWriter::begin_newtype_variant(const Variant& v) {
  before_value();
  out_.write(v.name);
  out_.put('(');
  frames_.push_back({Kind::Wrapper});
}

void RawWriter::begin_struct_variant(const Variant& v) {
  before_value();
  out_.write(v.name);
  open_fields(Kind::Record, '(');
}

void RawWriter::quoted(std::string_view text) {
  out_.put('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    while (i < text.size() && plain_ascii(static_cast<unsigned char>(text[i]))) ++i;
    out_.write(text.substr(start, i - start));
    if (i == text.size()) break;
    // Anything not copied as plain ASCII is decoded as a UTF-8 code point and written either as an
    // escape or as the character itself.
    char32_t cp = base::utf8::decode(text, i);
    switch (cp) {
      case '"': out_.write("\\\""); break;
      case '\'': out_.write("\\'"); break;
      case '\\': out_.write("\\\\"); break;
      case '\t': out_.write("\\t"); break;
      case '\r': out_.write("\\r"); break;
      case '\n': out_.write("\\n"); break;
      case 0: out_.write("\\0"); break;
      default:
        if (!base::debug::needs_code_point_escape(cp)) {
          // A byte that is not UTF-8 decodes as U+FFFD and is written as that character.
          base::utf8::append(scratch_, cp);
          out_.write(scratch_);
          scratch_.clear();
        } else {
          char buf[16] = "\\u{";
          auto r = std::to_chars(buf + 3, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
          *r.ptr++ = '}';
          out_.write({buf, static_cast<std::size_t>(r.ptr - buf)});
        }
    }
  }
  out_.put('"');
}

void RawWriter::write_bool(bool v) {
  before_value();
  out_.write(v ? "true" : "false");
}

void RawWriter::write_i64(std::int64_t v) {
  before_value();
  out_.write_int(v);
}

void RawWriter::write_u64(std::uint64_t v) {
  before_value();
  out_.write_int(v);
}

namespace {
template <typename Float>
void write_raw_float(OutBuf& out, Float v) {
  if (std::isnan(v)) {
    out.write("NaN");
  } else if (std::isinf(v)) {
    out.write(v > 0 ? "inf" : "-inf");
  } else {
    char buf[400];
    auto p = positional_text(v, buf);
    out.write(p.text);
    // A whole value gets ".0" so it keeps a fractional part; for example, 1e21 becomes
    // "1000000000000000000000.0".
    if (p.whole) out.write(".0");
  }
}
}  // namespace

void RawWriter::write_f64(double v) {
  before_value();
  write_raw_float(out_, v);
}

void RawWriter::write_f32(float v) {
  before_value();
  write_raw_float(out_, v);
}

void RawWriter::write_text(std::string_view v) {
  before_value();
  quoted(v);
}

void RawWriter::write_bytes(std::span<const std::uint8_t> v) {
  before_value();
  out_.put('"');
  out_.write(base::base64::encode(v));
  out_.put('"');
}

}  // namespace r42::sdk::output::detail
