// The emitter follows the block-style rules of the common YAML emitters: mappings and sequences
// in block style (a sequence under a mapping key not indented), empty ones in flow style ("[]",
// "{}"), two spaces per level, no line folding, UTF-8 written as it is.
#include <cmath>
#include <cstdlib>
#include <string>

#include "writers.hpp"

namespace r42::sdk::output::detail {

namespace {

// Thrown by both variant entry points when a variant tag is still pending, that is, when a variant
// would start directly inside another variant.
constexpr std::string_view nested_enum_error = "serializing nested enums in YAML is not supported yet";
constexpr std::string_view bytes_error = "serialization and deserialization of bytes in YAML is not implemented";

// ---- characters, as the emitter sees them in UTF-8 ----

std::size_t width(unsigned char lead) {
  // Gives the length of a UTF-8 sequence from its lead byte, e.g. 0xE2 gives 3. A continuation
  // byte or an invalid lead byte counts as 1, so every loop over the text still advances.
  if ((lead & 0x80) == 0x00) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Reads past the end as 0, so callers can look one or two bytes ahead without their own bounds
// checks.
unsigned char at(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

bool is_printable(std::string_view s, std::size_t i) {
  unsigned char c = at(s, i);
  unsigned char c1 = at(s, i + 1);
  unsigned char c2 = at(s, i + 2);
  // Newline and printable ASCII pass. Tab, CR and the other controls do not, which pushes such a
  // text toward double quotes.
  if (c == 0x0A || (c >= 0x20 && c <= 0x7E)) return true;
  // For lead byte 0xC2, U+0080 to U+009F (the C1 controls, NEL among them) are not printable,
  // while U+00A0 onward is.
  if (c == 0xC2) return c1 >= 0xA0;
  if (c > 0xC2 && c < 0xED) return true;
  // 0xED followed by 0xA0 or higher would encode a surrogate, U+D800 to U+DFFF, which is rejected.
  if (c == 0xED) return c1 < 0xA0;
  if (c == 0xEE) return true;
  // Excludes the byte order mark U+FEFF and the noncharacters U+FFFE and U+FFFF. A lone
  // continuation byte, 0xC0, 0xC1 or any byte above 0xF4 falls through to false.
  if (c == 0xEF) return !(c1 == 0xBB && c2 == 0xBF) && !(c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF));
  return c >= 0xF0 && c <= 0xF4;
}

bool is_bom(std::string_view s, std::size_t i) { return at(s, i) == 0xEF && at(s, i + 1) == 0xBB && at(s, i + 2) == 0xBF; }

// Counts the line breaks YAML knows: CR, LF, NEL (C2 85), and U+2028/U+2029 (E2 80 A8/A9).
bool is_break(std::string_view s, std::size_t i) {
  unsigned char c = at(s, i);
  if (i >= s.size()) return false;
  if (c == '\r' || c == '\n') return true;
  if (c == 0xC2 && at(s, i + 1) == 0x85) return true;
  return c == 0xE2 && at(s, i + 1) == 0x80 && (at(s, i + 2) == 0xA8 || at(s, i + 2) == 0xA9);
}

// Blank, line break, NUL or the end of the text.
bool is_blankz(std::string_view s, std::size_t i) {
  if (i >= s.size()) return true;
  unsigned char c = at(s, i);
  return c == ' ' || c == '\t' || c == 0 || is_break(s, i);
}

// Decodes one sequence of `w` bytes. For "é" (C3 A9) the lead gives 0x03, then (0x03 << 6) | 0x29
// = 0xE9.
char32_t code_point(std::string_view s, std::size_t i, std::size_t w) {
  unsigned char c = at(s, i);
  char32_t v = w == 1 ? c & 0x7F : w == 2 ? c & 0x1F : w == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < w; ++k) v = (v << 6) | (at(s, i + k) & 0x3F);
  return v;
}

// ---- which styles a text allows ----

struct Analysis {
  // Each of the other three flags says whether that style may still be chosen. They all start true
  // and analysis only clears them, while multiline records any line break.
  bool multiline = false;
  bool plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

// The common case, printable ASCII without line breaks, in one pass.
std::optional<Analysis> analyze_ascii(std::string_view s) {
  // A leading "---" or "..." would read as a document marker.
  bool indicators = s.starts_with("---") || s.starts_with("...");
  unsigned char first = static_cast<unsigned char>(s[0]);
  // Only a space can follow here, because any other blank lies outside the byte range this fast
  // path accepts.
  bool followed_by_blank = s.size() == 1 || s[1] == ' ';
  if (std::string_view("#,[]{}&*!|>'\"%@`").find(static_cast<char>(first)) != std::string_view::npos ||
      ((first == '?' || first == ':' || first == '-') && followed_by_blank)) {
    indicators = true;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Tab, line breaks and any non-ASCII byte fall back to the full pass in analyze. analyze calls
    // this only with a non-empty text, since s[0] and s.back() are read.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    // Mid-text, ": " or a final ':' would start a mapping value and " #" a comment, so either
    // rules out plain style.
    if (i > 0 && ((c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) || (c == '#' && s[i - 1] == ' '))) {
      indicators = true;
    }
  }
  Analysis a;
  bool trailing_space = s.back() == ' ';
  a.plain_allowed = !(indicators || s.front() == ' ' || trailing_space);
  // Trailing spaces rule out block style but leave quoting allowed, so " a " ends up single
  // quoted.
  a.block_allowed = !trailing_space;
  return a;
}

// Works out which styles can represent `s` exactly. For example, "a: b" only loses plain, while "a
// \nb" (a space before a break) allows double quotes alone, since no other style keeps that space.
Analysis analyze(std::string_view s) {
  Analysis a;
  // The empty text may be plain or quoted but not a block scalar.
  if (s.empty()) {
    a.block_allowed = false;
    return a;
  }
  if (auto ascii = analyze_ascii(s)) return *ascii;
  bool indicators = s.starts_with("---") || s.starts_with("...");
  bool line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false;
  bool preceded_by_whitespace = true;
  // Records whether the character after the first one is blank (or the end), for the "- ", "? "
  // and ": " checks below.
  bool followed_by_whitespace = is_blankz(s, width(at(s, 0)));
  bool previous_space = false, previous_break = false;

  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = at(s, i);
    std::size_t w = width(c);
    if (i == 0) {
      if (std::string_view("#,[]{}&*!|>'\"%@`").find(static_cast<char>(c)) != std::string_view::npos) {
        indicators = true;
      }
      if ((c == '?' || c == ':' || c == '-') && followed_by_whitespace) indicators = true;
    } else {
      if (c == ':' && followed_by_whitespace) indicators = true;
      if (c == '#' && preceded_by_whitespace) indicators = true;
    }
    // Any unprintable character clears plain, single-quoted and block style alike, leaving double
    // quotes with escapes.
    if (!is_printable(s, i)) special = true;
    bool brk = is_break(s, i);
    if (brk) line_breaks = true;
    if (c == ' ') {
      if (i == 0) leading_space = true;
      if (i + w == s.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (brk) {
      if (i == 0) leading_break = true;
      if (i + w == s.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    // Carries whether this character was blank into the next iteration's " #" check.
    preceded_by_whitespace = is_blankz(s, i);
    i += w;
    // Recomputed for the character now at i, by looking at the character after it.
    if (i < s.size()) followed_by_whitespace = is_blankz(s, i + width(at(s, i)));
  }

  a.multiline = line_breaks;
  if (leading_space || leading_break || trailing_space || trailing_break) a.plain_allowed = false;
  if (trailing_space) a.block_allowed = false;
  // A space right after a line break cannot survive folding in plain or single-quoted style, but a
  // block scalar keeps it.
  if (break_space) a.plain_allowed = a.single_quoted_allowed = false;
  if (space_break || special) a.plain_allowed = a.single_quoted_allowed = a.block_allowed = false;
  if (line_breaks || indicators) a.plain_allowed = false;
  return a;
}

// ---- texts that a plain scalar would turn into another kind of value ----

bool digits_but_not_number(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // True only for a leading zero followed by more digits, e.g. "007" or "-012". "0" and "0.5"
  // return false. yaml_requested_style quotes such texts.
  if (s.size() <= 1 || s[0] != '0') return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int digit_value(char c, int radix) {
  // Letters map to 10 upward in either case and anything else to 99, so a digit outside the radix
  // becomes -1. "f" in radix 16 gives 15, and "9" in radix 8 gives -1.
  int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
  return v < radix ? v : -1;
}

// Digits of `radix` only, at least one, with a magnitude of at most `limit`.
bool radix_digits(std::string_view s, int radix, unsigned __int128 limit) {
  if (s.empty()) return false;
  unsigned __int128 v = 0;
  for (char c : s) {
    int d = digit_value(c, radix);
    if (d < 0) return false;
    // Checks for overflow before the step. With limit 255 and radix 10, v = 25 and d = 6 gives
    // (255 - 6) / 10 = 24 < 25, so 256 is refused, while d = 5 reaches exactly 255.
    if (v > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(radix)) return false;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  }
  return true;
}

bool prefixed_int(std::string_view s, unsigned __int128 limit) {
  // Accepts lowercase prefixes only: "0x1F" is 31, while "0X1F" and a bare "0x" are not integers
  // here.
  for (auto [prefix, radix] : {std::pair{"0x", 16}, std::pair{"0o", 8}, std::pair{"0b", 2}}) {
    if (s.starts_with(prefix) && radix_digits(s.substr(2), radix, limit)) return true;
  }
  return false;
}

bool is_int(std::string_view s) {
  // Accepts values up to the unsigned 128-bit maximum when non-negative, and down to a magnitude
  // of 2^127 when negative.
  constexpr unsigned __int128 u128_max = ~static_cast<unsigned __int128>(0);
  constexpr unsigned __int128 i128_min_magnitude = static_cast<unsigned __int128>(1) << 127;
  std::string_view unpositive = s.starts_with('+') ? s.substr(1) : s;
  // A '-' is left on here, so "-0x10" fails this line and is checked against the negative range
  // next.
  if (prefixed_int(unpositive, u128_max)) return true;
  if (s.starts_with('-') && prefixed_int(s.substr(1), i128_min_magnitude)) return true;
  // Must come before the decimal check, which would otherwise accept "007" as 7.
  if (digits_but_not_number(s)) return false;
  if (s.starts_with('-')) return radix_digits(s.substr(1), 10, i128_min_magnitude);
  return radix_digits(unpositive, 10, u128_max);
}

// A decimal number as general-purpose float readers accept it: an optional sign, digits with at
// most one point (a digit on at least one side), an optional exponent.
bool decimal_syntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Needs at least one digit on either side of the point: "1." and ".5" pass, "." and "+" do not.
  // An 'e' needs at least one exponent digit, so "1e" fails.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

bool is_float(std::string_view s) {
  std::string_view unpositive = s;
  if (s.starts_with('+')) {
    unpositive = s.substr(1);
    // Allows only one sign, so "++1" and "+-1" are rejected.
    if (unpositive.starts_with('+') || unpositive.starts_with('-')) return false;
  }
  if (unpositive == ".inf" || unpositive == ".Inf" || unpositive == ".INF") return true;
  // Negative infinity is matched on the unstripped text, and NaN only without any sign.
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return true;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (!decimal_syntax(unpositive)) return false;
  // A decimal too large for double, such as "1e999", parses to infinity and is not counted as a
  // float.
  return std::isfinite(std::strtod(std::string(unpositive).c_str(), nullptr));
}

constexpr char upper_hex[] = "0123456789ABCDEF";

// Lists the bytes a tag keeps as they are. Any other byte, such as a space or each byte of a
// multibyte character, is written as %XX.
bool tag_char_as_is(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("_-;/?:@&=+$,.~*'()[]").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Texts containing '\n' ask for a literal block. The empty text, and texts that would read back as
// a number, null or boolean, ask for single quotes. All others leave the choice to scalar. So
// "true", "123" and "0x1F" are quoted, while "yes" and "12ab" are not.
YamlWriter::Style yaml_requested_style(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return YamlWriter::Style::Literal;
  if (text.empty()) return YamlWriter::Style::SingleQuoted;
  char first = text[0];
  bool reads_as_other = false;
  if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
    reads_as_other = digits_but_not_number(text) || is_int(text) || is_float(text);
  } else if (text.size() <= 5) {
    reads_as_other = text == "~" || text == "null" || text == "Null" || text == "NULL" || text == "true" ||
                     text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE";
  }
  return reads_as_other ? YamlWriter::Style::SingleQuoted : YamlWriter::Style::Any;
}

// ---- low-level writing ----

void YamlWriter::write_indent(int indent) {
  // A negative indent means column 0, as finish uses it.
  int target = indent < 0 ? 0 : indent;
  // Breaks the line unless the cursor sits in leading indentation short of the target, or exactly
  // at it right after whitespace.
  if (!indention_ || column_ > target || (column_ == target && !whitespace_)) put_break();
  if (column_ < target) {
    out_.repeat(' ', static_cast<std::size_t>(target - column_));
    column_ = target;
  }
  whitespace_ = true;
  indention_ = true;
}

void YamlWriter::write_indicator(std::string_view indicator, bool need_whitespace, bool is_whitespace,
                                 bool is_indention) {
  // need_whitespace adds a separating space only when the previous output did not end in
  // whitespace. indention_ stays true only if the indicator itself counts as indentation, like the
  // "-" of a sequence item.
  if (need_whitespace && !whitespace_) put(' ');
  put_text(indicator);
  whitespace_ = is_whitespace;
  indention_ = indention_ && is_indention;
}

void YamlWriter::write_tag(std::string_view name) {
  if (!whitespace_) put(' ');
  put('!');
  for (unsigned char c : name) {
    if (tag_char_as_is(c)) {
      put(static_cast<char>(c));
    } else {
      // Writes the high nibble, then the low one, so a space (0x20) becomes "%20".
      put('%');
      put(upper_hex[c >> 4]);
      put(upper_hex[c & 15]);
    }
  }
  whitespace_ = false;
  indention_ = false;
}

void YamlWriter::write_break(std::string_view line_break) {
  // A plain LF goes through put_break. CR, NEL, U+2028 or U+2029 are copied byte for byte and the
  // column is reset.
  if (line_break == "\n") {
    put_break();
  } else {
    out_.write(line_break);
    column_ = 0;
  }
}

void YamlWriter::write_plain(std::string_view text) {
  // Adds no separating space for an empty text, so an empty plain value leaves "key:" bare.
  if (!whitespace_ && !text.empty()) put(' ');
  put_text(text);
  whitespace_ = false;
  indention_ = false;
}

void YamlWriter::write_single_quoted(std::string_view text, int indent) {
  write_indicator("'", true, false, false);
  bool breaks = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t w = width(at(text, i));
    if (is_break(text, i)) {
      // Inside quotes a single line break folds to a space, so the first LF of a run is written
      // twice. "a\nb" is therefore written with an empty line between a and b.
      if (!breaks && text[i] == '\n') put_break();
      write_break(text.substr(i, w));
      indention_ = true;
      breaks = true;
    } else if (text[i] == ' ') {
      put(' ');
    } else {
      // The first non-space character after a run of breaks is indented to the continuation
      // indent.
      if (breaks) write_indent(indent);
      // Doubles a quote inside the text: it's becomes 'it''s'.
      if (text[i] == '\'') put('\'');
      put_text(text.substr(i, w));
      indention_ = false;
      breaks = false;
    }
    i += w;
  }
  // A text ending in breaks still gets the closing quote indented.
  if (breaks) write_indent(indent);
  write_indicator("'", false, false, false);
  whitespace_ = false;
  indention_ = false;
}

void YamlWriter::write_double_quoted(std::string_view text) {
  write_indicator("\"", true, false, false);
  for (std::size_t i = 0; i < text.size();) {
    // Clamped so that a sequence cut off at the end moves i exactly to the end.
    std::size_t w = std::min(width(at(text, i)), text.size() - i);
    unsigned char c = at(text, i);
    // Escapes unprintable characters, the byte order mark, every line break, the double quote and
    // the backslash. Everything else, UTF-8 included, is copied.
    if (!is_printable(text, i) || is_bom(text, i) || is_break(text, i) || c == '"' || c == '\\') {
      char32_t v = code_point(text, i, w);
      put('\\');
      switch (v) {
        case 0x00: put('0'); break;
        case 0x07: put('a'); break;
        case 0x08: put('b'); break;
        case 0x09: put('t'); break;
        case 0x0A: put('n'); break;
        case 0x0B: put('v'); break;
        case 0x0C: put('f'); break;
        case 0x0D: put('r'); break;
        case 0x1B: put('e'); break;
        case 0x22: put('"'); break;
        case 0x5C: put('\\'); break;
        case 0x85: put('N'); break;
        case 0xA0: put('_'); break;
        case 0x2028: put('L'); break;
        case 0x2029: put('P'); break;
        default: {
          int digits = v <= 0xFF ? 2 : v <= 0xFFFF ? 4 : 8;
          put(digits == 2 ? 'x' : digits == 4 ? 'u' : 'U');
          for (int k = (digits - 1) * 4; k >= 0; k -= 4) put(upper_hex[(v >> k) & 15]);
        }
      }
    } else {
      put_text(text.substr(i, w));
    }
    i += w;
  }
  write_indicator("\"", false, false, false);
  whitespace_ = false;
  indention_ = false;
}

void YamlWriter::write_literal(std::string_view text, int indent) {
  write_indicator("|", true, false, false);
  // A reader detects a block's indentation from its first line, so when the text starts with a
  // space or a break the indentation of 2 is given explicitly.
  if (text.starts_with(' ') || is_break(text, 0)) write_indicator("2", false, false, false);
  // Chomping: strip when the text does not end in a line break, keep when it ends in more than
  // one (or is one), clip otherwise.
  std::size_t last = text.size() - 1;
  while (last > 0 && (at(text, last) & 0xC0) == 0x80) --last;
  // `last` is the lead byte of the final character, found by stepping back over 10xxxxxx
  // continuation bytes. "a" gets "-", "a\n" gets no indicator, and "a\n\n" and "\n" get "+".
  if (!is_break(text, last)) {
    write_indicator("-", false, false, false);
  } else {
    std::size_t before = last;
    if (before == 0) {
      write_indicator("+", false, false, false);
    } else {
      --before;
      while (before > 0 && (at(text, before) & 0xC0) == 0x80) --before;
      if (is_break(text, before)) write_indicator("+", false, false, false);
    }
  }
  // The content starts on the line after the header, and breaks = true makes its first character
  // indent.
  put_break();
  indention_ = true;
  whitespace_ = true;
  bool breaks = true;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t w = width(at(text, i));
    if (is_break(text, i)) {
      write_break(text.substr(i, w));
      indention_ = true;
      breaks = true;
    } else {
      // Indents the first character of each line to `indent`, while blank lines stay empty.
      if (breaks) write_indent(indent);
      put_text(text.substr(i, w));
      indention_ = false;
      breaks = false;
    }
    i += w;
  }
}

// ---- nodes ----

void YamlWriter::scalar(std::string_view text, Style requested, bool simple_key) {
  // Keys never get a "- " marker or a tag, and a pending tag is left for the value.
  std::optional<std::string_view> tag;
  if (!simple_key) {
    node_start();
    tag = tag_;
    tag_.reset();
  }
  Analysis a = analyze(text);
  // Fallbacks only go plain to single to double, and literal to double. For example, "a: b"
  // requested as Any ends up as 'a: b', and a multiline key always ends up double-quoted.
  Style style = requested == Style::Any ? Style::Plain : requested;
  if (simple_key && a.multiline) style = Style::DoubleQuoted;
  if (style == Style::Plain && (!a.plain_allowed || (text.empty() && simple_key))) style = Style::SingleQuoted;
  if (style == Style::SingleQuoted && !a.single_quoted_allowed) style = Style::DoubleQuoted;
  if (style == Style::Literal && (!a.block_allowed || simple_key)) style = Style::DoubleQuoted;

  if (tag) write_tag(*tag);
  // Continuation lines of quoted and literal scalars sit two spaces in from the current block, or
  // at column 2 at top level.
  int indent = indent_ < 0 ? 2 : indent_ + 2;
  switch (style) {
    case Style::Any:
    case Style::Plain: write_plain(text); break;
    case Style::SingleQuoted: write_single_quoted(text, indent); break;
    case Style::DoubleQuoted: write_double_quoted(text); break;
    case Style::Literal: write_literal(text, indent); break;
  }
}

// A node needs its "- " marker only inside a sequence, and the sequence's block starts lazily with
// its first item.
void YamlWriter::node_start() {
  if (frames_.empty() || frames_.back().kind != Frame::Sequence) return;
  Frame& frame = frames_.back();
  if (!frame.started) start_block(frame);
  write_indent(indent_);
  write_indicator("-", true, false, true);
}

void YamlWriter::start_block(Frame& frame) {
  if (frame.tag) write_tag(*frame.tag);
  frame.outer_indent = indent_;
  // A sequence written right after "key:" as a mapping value is not indented further, so its "- "
  // items line up with the key.
  bool indentless = frame.kind == Frame::Sequence && frame.in_mapping && !indention_;
  // At top level (indent_ < 0) the first block starts at column 0.
  if (indent_ < 0) {
    indent_ = 0;
  } else if (!indentless) {
    indent_ += 2;
  }
  frame.started = true;
}

void YamlWriter::begin_collection(Frame::Kind kind) {
  node_start();
  // The pending variant tag moves into the frame. It is written when the block starts, or before
  // "[]" or "{}" for an empty collection.
  Frame frame{kind, tag_};
  tag_.reset();
  frame.in_mapping = !frames_.empty() && frames_.back().kind == Frame::Mapping;
  frames_.push_back(frame);
}

// A collection that never started a block had no items, so it is written in flow style, e.g. "key:
// []".
void YamlWriter::end_collection() {
  Frame frame = frames_.back();
  frames_.pop_back();
  if (frame.started) {
    indent_ = frame.outer_indent;
    return;
  }
  if (frame.tag) write_tag(*frame.tag);
  bool sequence = frame.kind == Frame::Sequence;
  write_indicator(sequence ? "[" : "{", true, true, false);
  write_indicator(sequence ? "]" : "}", false, false, false);
}

// Opens the mapping's block on its first key. The ":" follows the key with no space, and the
// value's writer adds the separator.
void YamlWriter::key(std::string_view name) {
  Frame& frame = frames_.back();
  if (!frame.started) start_block(frame);
  write_indent(indent_);
  scalar(name, yaml_requested_style(name), true);
  write_indicator(":", false, false, false);
}

// A target of column 0 breaks the last line, so the output ends at the start of a line.
void YamlWriter::finish() { write_indent(-1); }

void YamlWriter::take_tag_for_variant(std::string_view name) {
  // A pending tag here means a variant directly inside another variant, which has no form in this
  // writer.
  if (tag_) throw WriteError(std::string(nested_enum_error));
  tag_ = name;
}

void YamlWriter::write_unit_variant(const Variant& v) {
  if (tag_) throw WriteError(std::string(nested_enum_error));
  // Writes a unit variant as just its name, quoted like any text when it would read as another
  // kind of value.
  write_text(v.name);
}

// Sets only the tag. The next scalar or collection written carries it, so a value 5 under variant
// Some becomes "!Some 5".
void YamlWriter::begin_newtype_variant(const Variant& v) { take_tag_for_variant(v.name); }

void YamlWriter::begin_struct_variant(const Variant& v) {
  take_tag_for_variant(v.name);
  begin_collection(Frame::Mapping);
}

// Written plain, so booleans stay unquoted, unlike write_text("true").
void YamlWriter::write_bool(bool v) { scalar(v ? "true" : "false", Style::Plain); }

void YamlWriter::write_i64(std::int64_t v) {
  // 24 bytes hold the 20 characters of the longest int64, "-9223372036854775808".
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  scalar({buf, static_cast<std::size_t>(r.ptr - buf)}, Style::Plain);
}

void YamlWriter::write_u64(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  scalar({buf, static_cast<std::size_t>(r.ptr - buf)}, Style::Plain);
}

namespace {
template <typename Float>
std::string_view yaml_float(Float v, std::span<char, 32> buf) {
  // These are the spellings is_float recognizes, so the text ".nan" or "1.5" from write_text is
  // quoted while the float itself is not.
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  return shortest_text(v, buf);
}
}  // namespace

void YamlWriter::write_f64(double v) {
  char buf[32];
  scalar(yaml_float(v, buf), Style::Plain);
}

void YamlWriter::write_f32(float v) {
  char buf[32];
  scalar(yaml_float(v, buf), Style::Plain);
}

void YamlWriter::write_text(std::string_view v) { scalar(v, yaml_requested_style(v)); }

// Bytes always throw WriteError.
void YamlWriter::write_bytes(std::span<const std::uint8_t>) { throw WriteError(std::string(bytes_error)); }

// The null value is written plain, while the text "null" goes through write_text and is quoted.
void YamlWriter::write_none() { scalar("null", Style::Plain); }

}  // namespace r42::sdk::output::detail
