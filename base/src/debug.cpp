#include "r42/base/debug.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "r42/base/utf8.hpp"

namespace r42::base::debug {

namespace {

// The characters that are never shown as they are, in peer text or in the debug form: the C0
// and C1 controls and DEL, which a terminal may act on instead of showing, and the bidi and
// invisible format characters, which reorder or hide the text around them (the Arabic letter
// mark, the zero-width characters and the directional marks, the line and paragraph
// separators, the embeddings and overrides, the word joiner and invisible operators, the
// isolates, the byte order mark).
bool unsafe(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

bool printable(char32_t cp) {
  if (unsafe(cp)) return false;
  if (cp == 0xAD) return false;               // soft hyphen
  if (cp >= 0x206A && cp <= 0x206F) return false;  // deprecated format characters
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogates
  if (cp > 0x10FFFF) return false;
  return true;
}

// Combining marks attach to the character before them, so a lone one would be invisible or
// change how the quote reads; they are escaped like unprintable characters.
bool combining(char32_t cp) {
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
      {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
      {0x1DC0, 0x1DFF}, {0x200C, 0x200C}, {0x20D0, 0x20FF}, {0x302A, 0x302F},
      {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
  };
  for (auto [lo, hi] : ranges)
    if (cp >= lo && cp <= hi) return true;
  return false;
}

void indent_to(std::string& out, int indent) { out.append(static_cast<std::size_t>(indent) * 4, ' '); }

template <typename Float>
std::string real_text(Float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  Float a = std::fabs(v);
  bool exp_form = a != 0 && (a < Float(1e-4) || a >= Float(1e16));
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exp_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (!exp_form) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16"
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  std::string ex = s.substr(e + 1);
  bool neg = false;
  std::size_t k = 0;
  if (k < ex.size() && (ex[k] == '+' || ex[k] == '-')) neg = ex[k++] == '-';
  while (k + 1 < ex.size() && ex[k] == '0') ++k;
  return mant + "e" + (neg ? "-" : "") + ex.substr(k);
}

// The short escape of a line break, a tab or NUL; null for every other character.
const char* short_escape(char32_t cp) {
  switch (cp) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case 0: return "\\0";
    default: return nullptr;
  }
}

void append_code_point_escape(std::string& out, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

// Appends one character of a quoted text; `delim` is the quote that encloses it and the only
// quote that takes a backslash.
void append_escaped(std::string& out, char32_t cp, char delim) {
  if (const char* escape = short_escape(cp)) {
    out += escape;
  } else if (cp == '\\' || cp == static_cast<char32_t>(delim)) {
    out += '\\';
    out += static_cast<char>(cp);
  } else if (!needs_code_point_escape(cp)) {
    utf8::append(out, cp);
  } else {
    append_code_point_escape(out, cp);
  }
}

}  // namespace

bool needs_code_point_escape(char32_t cp) { return !printable(cp) || combining(cp); }

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) append_escaped(out, utf8::decode(text, i), '"');
  out += '"';
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
      continue;
    }
    // A byte that is no part of valid UTF-8 decodes as U+FFFD and is written as that: passed
    // on raw it could still read as a C1 control to a terminal that is not set to UTF-8.
    char32_t cp = utf8::decode(text, i);
    if (const char* escape = short_escape(cp)) {
      out += escape;
    } else if (unsafe(cp)) {
      append_code_point_escape(out, cp);
    } else {
      utf8::append(out, cp);
    }
  }
  return out;
}

std::string quote_char(std::string_view text, std::size_t i) {
  std::string out = "'";
  append_escaped(out, utf8::decode(text, i), '\'');
  out += '\'';
  return out;
}

std::string format_real(double v) { return real_text(v); }
std::string format_real(float v) { return real_text(v); }

Node Node::atom(std::string text) {
  Node n;
  n.kind_ = Kind::Atom;
  n.text_ = std::move(text);
  return n;
}

Node Node::str(std::string_view text) { return atom(quote(text)); }

Node Node::record(std::string name, std::vector<Field> fields) {
  Node n;
  n.kind_ = Kind::Record;
  n.text_ = std::move(name);
  n.items_.reserve(fields.size());
  n.names_.reserve(fields.size());
  for (auto& f : fields) {
    n.names_.push_back(std::move(f.name));
    n.items_.push_back(std::move(f.value));
  }
  return n;
}

Node Node::tuple(std::string name, std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::Tuple;
  n.text_ = std::move(name);
  n.items_ = std::move(items);
  return n;
}

Node Node::list(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::List;
  n.items_ = std::move(items);
  return n;
}

Node Node::map(std::vector<std::pair<Node, Node>> entries) {
  Node n;
  n.kind_ = Kind::Map;
  n.entries_ = std::move(entries);
  return n;
}

Node Node::bytes(std::span<const std::uint8_t> data) {
  std::vector<Node> items;
  items.reserve(data.size());
  for (auto b : data) items.push_back(atom(std::to_string(b)));
  return list(std::move(items));
}

Node Node::bytes(std::string_view data) {
  return bytes(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Node Node::none() { return atom("None"); }
Node Node::some(Node inner) {
  std::vector<Node> items;
  items.push_back(std::move(inner));
  return tuple("Some", std::move(items));
}
Node Node::boolean(bool v) { return atom(v ? "true" : "false"); }
Node Node::number(std::int64_t v) { return atom(std::to_string(v)); }
Node Node::number(std::uint64_t v) { return atom(std::to_string(v)); }
Node Node::real(double v) { return atom(format_real(v)); }
Node Node::real(float v) { return atom(format_real(v)); }
Node Node::redacted() { return str("<redacted>"); }

std::string Node::compact() const {
  std::string out;
  write_compact(out);
  return out;
}

std::string Node::pretty() const {
  std::string out;
  write_pretty(out, 0);
  return out;
}

void Node::write_compact(std::string& out) const {
  switch (kind_) {
    case Kind::Atom:
      out += text_;
      return;
    case Kind::Record:
      out += text_;
      if (items_.empty()) return;
      out += " { ";
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        out += names_[i];
        out += ": ";
        items_[i].write_compact(out);
      }
      out += " }";
      return;
    case Kind::Tuple:
    case Kind::List:
      out += kind_ == Kind::Tuple ? text_ + "(" : "[";
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        items_[i].write_compact(out);
      }
      out += kind_ == Kind::Tuple ? ')' : ']';
      return;
    case Kind::Map:
      out += '{';
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i) out += ", ";
        entries_[i].first.write_compact(out);
        out += ": ";
        entries_[i].second.write_compact(out);
      }
      out += '}';
      return;
  }
}

void Node::write_pretty(std::string& out, int indent) const {
  switch (kind_) {
    case Kind::Atom:
      out += text_;
      return;
    case Kind::Record:
      out += text_;
      if (items_.empty()) return;
      out += " {\n";
      for (std::size_t i = 0; i < items_.size(); ++i) {
        indent_to(out, indent + 1);
        out += names_[i];
        out += ": ";
        items_[i].write_pretty(out, indent + 1);
        out += ",\n";
      }
      indent_to(out, indent);
      out += '}';
      return;
    case Kind::Tuple:
    case Kind::List: {
      bool tuple = kind_ == Kind::Tuple;
      if (tuple) {
        out += text_;
        if (items_.empty()) return;
        out += '(';
      } else {
        out += '[';
        if (items_.empty()) {
          out += ']';
          return;
        }
      }
      out += '\n';
      for (const auto& item : items_) {
        indent_to(out, indent + 1);
        item.write_pretty(out, indent + 1);
        out += ",\n";
      }
      indent_to(out, indent);
      out += tuple ? ')' : ']';
      return;
    }
    case Kind::Map:
      out += '{';
      if (entries_.empty()) {
        out += '}';
        return;
      }
      out += '\n';
      for (const auto& [k, v] : entries_) {
        indent_to(out, indent + 1);
        k.write_pretty(out, indent + 1);
        out += ": ";
        v.write_pretty(out, indent + 1);
        out += ",\n";
      }
      indent_to(out, indent);
      out += '}';
      return;
  }
}

}  // namespace r42::base::debug
