// Debug forms: the compact and the multi-line diagnostic text of records, variants, lists,
// optional values, text and bytes. Every type with a debug form describes itself as a Node
// once; the two renderings come from the same tree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace r42::base::debug {

class Node;

struct Field;

class Node {
 public:
  enum class Kind { Atom, Record, Tuple, List, Map };

  // Printed as it stands: numbers, booleans, unit variants, `None`.
  static Node atom(std::string text);
  // Text between double quotes with backslash escapes.
  static Node str(std::string_view text);
  // `Name { field: value, ... }`; a record without fields prints as its bare name.
  static Node record(std::string name, std::vector<Field> fields);
  // A variant with contents: `Name(a, b)`.
  static Node tuple(std::string name, std::vector<Node> items);
  static Node list(std::vector<Node> items);
  static Node map(std::vector<std::pair<Node, Node>> entries);
  // Bytes print as a list of decimal numbers.
  static Node bytes(std::span<const std::uint8_t> data);
  static Node bytes(std::string_view data);
  static Node none();
  static Node some(Node inner);
  static Node boolean(bool v);
  static Node number(std::int64_t v);
  static Node number(std::uint64_t v);
  static Node number(int v) { return number(static_cast<std::int64_t>(v)); }
  static Node number(unsigned v) { return number(static_cast<std::uint64_t>(v)); }
  // The debug form of a float: shortest text that reads back the same, always with a fraction
  // or exponent ("1.0", "0.1", "1e-7", "NaN", "inf").
  static Node real(double v);
  static Node real(float v);
  // Stands for a secret: prints "<redacted>" in quotes whatever the value was.
  static Node redacted();

  template <typename T, typename F>
  static Node optional(const std::optional<T>& v, F&& f) {
    return v ? some(f(*v)) : none();
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  std::string compact() const;
  std::string pretty() const;
  void write_compact(std::string& out) const;
  void write_pretty(std::string& out, int indent) const;

 private:
  Kind kind_ = Kind::Atom;
  std::string text_;  // atom text, or the name of a record or tuple
  std::vector<Node> items_;
  std::vector<std::string> names_;  // field names of a record, parallel to items_
  std::vector<std::pair<Node, Node>> entries_;
};

struct Field {
  std::string name;
  Node value;
};

// Whether escaped text writes the code point as `\u{…}`: characters that are not printable, and
// combining marks.
bool needs_code_point_escape(char32_t cp);

// Text between double quotes with the escapes of the debug form.
std::string quote(std::string_view text);

// `text` as it may be shown on a terminal or in a log when it comes from a peer: every C0 and C1
// control character and DEL, and every bidi and invisible format character (U+061C,
// U+200B-U+200F, U+2028-U+202E, U+2060-U+2069, U+FEFF), written with the escapes of the debug
// form (\n, \r, \t, \0, \u{1b}, \u{202e}), which escapes them all the same way; every byte
// that is not valid UTF-8 as U+FFFD; everything else unchanged (no quotes are added and a
// backslash stays as it is).
std::string escape_controls(std::string_view text);

// The character that starts at byte `i` of `text`, between single quotes with the escapes of the
// debug form: 'g', '\'', '\n', '\u{1}'.
std::string quote_char(std::string_view text, std::size_t i);

// Shortest round-trip float text in the debug form's style.
std::string format_real(double v);
std::string format_real(float v);

}  // namespace r42::base::debug
