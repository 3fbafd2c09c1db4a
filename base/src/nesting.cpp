#include "r42/base/nesting.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace r42::base {

namespace {

TextPlace place_of(std::string_view text, std::size_t at) {
  TextPlace place;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++place.line;
      line_start = i + 1;
    }
  }
  place.column = at - line_start + 1;
  return place;
}

std::size_t line_end(std::string_view text, std::size_t i) {
  auto end = text.find('\n', i);
  return end == std::string_view::npos ? text.size() : end;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// ---------------------------------------------------------------------------------------------
// TOML

// The end of the TOML string that starts at `i` (past its closing quote, or at the line end
// for a one-line string left open, or at the end of the text).
std::size_t toml_string_end(std::string_view text, std::size_t i) {
  const char quote = text[i];
  const bool escapes = quote == '"';
  if (text.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''")) {
    for (std::size_t j = i + 3; j < text.size(); ++j) {
      if (escapes && text[j] == '\\') {
        ++j;
      } else if (text[j] == quote && text.substr(j, 3) == text.substr(i, 3)) {
        // Up to two quotes of the content may stand right before the closing three.
        std::size_t run = 3;
        while (run < 5 && j + run < text.size() && text[j + run] == quote) ++run;
        return j + run;
      }
    }
    return text.size();
  }
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] == '\n') return j;
    if (escapes && text[j] == '\\') {
      ++j;
    } else if (text[j] == quote) {
      return j + 1;
    }
  }
  return text.size();
}

// ---------------------------------------------------------------------------------------------
// YAML
//
// The YAML reader first cuts the text into tokens, and its parser builds the nodes from them.
// The reader reads ahead as far as a key it has not decided on reaches (a whole line, or a
// whole flow collection), so what counts is every level it would tokenize, not only what YAML
// itself allows. The scan therefore follows the reader's own rules where they differ from
// YAML's (a "#" right after a token starts a comment, a tag ends at the first character a tag
// cannot hold, a tab in front of a token is no indentation) and counts the levels its parser
// opens:
// - a block collection where the reader opens an indentation: a "- ", "? " or key further right
//   than the collection it is in, or a "- " at the column of a mapping's keys;
// - a flow collection at every "[" or "{";
// - a mapping at every ": " or "? " of an entry of a flow sequence, and at every one after the
//   first of an entry of a flow mapping ("[a: b]", "{: : c}");
// - a mapping at a ":" where a node is due (after another ":" or a "? ", or at the top of a
//   document): ":\n:\n:" is three deep. Such a mapping holds the node after it, tags and
//   anchors with the collection after them, however far left that starts: in " ! x\n : !\n- y"
//   (where the ":" opens no block mapping, as the reader still holds the indentation the first
//   line's tag opened in its column) the sequence is the mapping's value;
// - the levels of a key's mapping over all the key holds, once a ":" shows it is a key
//   ("[[a]]: b" is three deep);
// - a mapping for each key the reader has left undecided when a document or the text ends
//   inside a flow collection: the reader then takes them all as keys.
// Where the scan cannot tell what the reader does, it counts.

void append_utf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text as the YAML reader sees it. The reader takes a text for UTF-16 or UTF-32 when a
// byte-order mark or the zero bytes of an ASCII first character say so, and reads it as UTF-8
// (the places it reports count in that UTF-8); a UTF-8 byte-order mark is dropped. Returns the
// text itself when it is read as UTF-8, else the UTF-8 in `decoded`.
std::string_view yaml_as_read(std::string_view text, std::string& decoded) {
  auto byte = [&](std::size_t k) {
    return k < text.size() ? static_cast<int>(static_cast<unsigned char>(text[k])) : -1;
  };
  const int b0 = byte(0), b1 = byte(1), b2 = byte(2), b3 = byte(3);
  // A first byte that may start a byte-order mark is taken for one, and for no character.
  const bool character = b0 > 0 && b0 != 0xBB && b0 != 0xBF && b0 != 0xEF && b0 != 0xFE && b0 != 0xFF;
  std::size_t unit = 0;  // 2 or 4 bytes a code unit; 0 for UTF-8
  bool big_endian = false;
  std::size_t mark = 0;
  if (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF) {
    unit = 4, big_endian = true, mark = 4;
  } else if (b0 == 0 && b1 == 0 && b2 == 0 && b3 >= 0) {
    unit = 4, big_endian = true;
  } else if (b0 == 0 && b1 > 0) {
    unit = 2, big_endian = true;
  } else if (b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0) {
    unit = 4, mark = 4;
  } else if (b0 == 0xFF && b1 == 0xFE) {
    unit = 2, mark = 2;
  } else if (b0 == 0xFE && b1 == 0xFF) {
    unit = 2, big_endian = true, mark = 2;
  } else if (character && b1 == 0 && b2 == 0 && b3 == 0) {
    unit = 4;
  } else if (character && b1 == 0) {
    unit = 2;
  }
  if (unit == 0) return text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? text.substr(kUtf8Bom.size()) : text;

  decoded.clear();
  std::size_t at = mark;
  // The next code unit, or nothing when the text ends inside it.
  auto next = [&]() -> std::optional<unsigned long> {
    if (text.size() - at < unit) return std::nullopt;
    unsigned long value = 0;
    for (std::size_t k = 0; k < unit; ++k) {
      auto b = static_cast<unsigned char>(text[at + (big_endian ? k : unit - 1 - k)]);
      value = value << 8 | b;
    }
    at += unit;
    return value;
  };
  constexpr unsigned long kReplacement = 0xFFFD;
  while (auto c = next()) {
    unsigned long code = *c;
    if (unit == 2 && code >= 0xDC00 && code < 0xE000) {
      code = kReplacement;
    } else if (unit == 2 && code >= 0xD800 && code < 0xDC00) {
      // A high surrogate. What the reader makes of a broken pair is followed as it does it:
      // a replacement character, then the high surrogate itself in place of the unit after it.
      while (true) {
        auto low = next();
        if (!low) {
          code = kReplacement;
          break;
        }
        if (*low < 0xDC00 || *low >= 0xE000) {
          append_utf8(decoded, kReplacement);
          if (*low >= 0xD800 && *low < 0xDC00) {
            code = *low;
            continue;
          }
          break;
        }
        code = 0x10000 + ((code & 0x3FF) << 10 | (*low & 0x3FF));
        break;
      }
    }
    append_utf8(decoded, code);
  }
  return decoded;
}

class YamlScan {
 public:
  YamlScan(std::string_view text, std::size_t max_depth) : text_(text), max_(max_depth) {}

  std::optional<TextPlace> run() {
    while (!too_deep_ && !ended_) next_token();
    if (too_deep_) return place_of(text_, *too_deep_);
    return std::nullopt;
  }

 private:
  enum class Status { kValid, kUndecided, kInvalid };
  // An indentation the reader opened: a block collection once it is valid.
  struct Indent {
    long column;
    bool sequence;
    Status status;
    std::size_t id;
  };
  // A token that may turn out to be a key. Once it is one, its mapping holds all that came
  // since it started, so the scan keeps how deep that went.
  struct Key {
    std::size_t flow_level;
    std::size_t at;
    std::size_t line_start;
    std::optional<std::size_t> indent;  // the id of the indentation it opened
    std::size_t deepest = 0;
  };
  struct Flow {
    bool mapping;
    std::size_t indicators = 0;  // the ": " and "? " of the current entry
    std::size_t mappings = 0;    // the mappings they opened
  };

  bool end(std::size_t i) const { return i >= text_.size(); }
  char at(std::size_t i) const { return end(i) ? '\0' : text_[i]; }
  bool is_break(std::size_t i) const { return at(i) == '\n' || (at(i) == '\r' && at(i + 1) == '\n'); }
  std::size_t break_size(std::size_t i) const { return at(i) == '\r' ? 2 : 1; }
  bool is_blank(std::size_t i) const { return at(i) == ' ' || at(i) == '\t'; }
  // The reader's patterns take a 0x04 character for the end of the text too.
  bool blank_break_or_end(std::size_t i) const { return end(i) || at(i) == '\x04' || is_blank(i) || is_break(i); }
  bool in_flow() const { return !flows_.empty(); }

  // Where the line of `i` starts. The places asked for mostly move forward, so the line starts
  // are found in one pass.
  std::size_t line_start(std::size_t i) {
    if (i < seen_) {
      auto previous = i == 0 ? std::string_view::npos : text_.rfind('\n', i - 1);
      return previous == std::string_view::npos ? 0 : previous + 1;
    }
    for (; seen_ < i; ++seen_) {
      if (text_[seen_] == '\n') line_start_ = seen_ + 1;
    }
    return line_start_;
  }

  // The column of `i`, from 0.
  long column(std::size_t i) { return static_cast<long>(i - line_start(i)); }

  bool document_marker(std::size_t i) const {
    if (end(i) || (i > 0 && text_[i - 1] != '\n') || (text_[i] != '-' && text_[i] != '.')) return false;
    auto three = text_.substr(i, 3);
    return (three == "---" || three == "...") && blank_break_or_end(i + 3);
  }

  std::size_t depth() const { return valid_indents_ + value_mappings_.size() + flows_.size() + flow_mappings_; }

  void check(std::size_t at) { reach(depth(), at); }

  void reach(std::size_t levels, std::size_t at) {
    if (!too_deep_ && levels > max_) too_deep_ = at;
    if (!keys_.empty()) keys_.back().deepest = std::max(keys_.back().deepest, levels);
  }

  // The undecided key on top turns out a key (`opens`: of a mapping of its own) or none.
  void settle_key(bool opens) {
    Key key = keys_.back();
    keys_.pop_back();
    reach(key.deepest + (opens ? 1 : 0), key.at);
  }

  long top_indent() const { return indents_.empty() ? -1 : indents_.back().column; }

  // Whether a block mapping whose keys stand at `col` is open.
  bool in_block_mapping(long col) const {
    for (auto it = indents_.rbegin(); it != indents_.rend() && it->column >= col; ++it) {
      if (it->column == col && !it->sequence && it->status == Status::kValid) return true;
    }
    return false;
  }

  Indent* indent_by_id(std::size_t id) {
    for (auto it = indents_.rbegin(); it != indents_.rend(); ++it) {
      if (it->id == id) return &*it;
    }
    return nullptr;
  }

  void set_status(Indent& indent, Status status, std::size_t at) {
    if (indent.status == Status::kValid) --valid_indents_;
    indent.status = status;
    if (status == Status::kValid) {
      ++valid_indents_;
      check(at);
    }
  }

  // Opens an indentation at `col` unless the collection it would be in is already there.
  Indent* push_indent(long col, bool sequence, Status status, std::size_t at) {
    if (in_flow()) return nullptr;
    long last = top_indent();
    bool last_is_mapping = !indents_.empty() && !indents_.back().sequence;
    if (col < last || (col == last && !(sequence && last_is_mapping))) return nullptr;
    indents_.push_back({col, sequence, Status::kInvalid, next_id_++});
    set_status(indents_.back(), status, at);
    return &indents_.back();
  }

  void pop_indent() {
    Indent top = indents_.back();
    indents_.pop_back();
    if (top.status == Status::kValid) {
      --valid_indents_;
    } else {
      invalidate_key();
    }
  }

  // Closes the indentations to the right of `i`, and a sequence at its column unless `i` is
  // another entry of it.
  void pop_indents_to(std::size_t i) {
    if (in_flow()) return;
    long col = column(i);
    bool entry = at(i) == '-' && blank_break_or_end(i + 1);
    while (!indents_.empty()) {
      const Indent& top = indents_.back();
      if (top.column < col || (top.column == col && !(top.sequence && !entry))) break;
      pop_indent();
    }
    // A mapping opened at a ":" holds the node that follows, wherever that starts. A tag or an
    // anchor goes before that node, and the mapping waits on for the rest of it: the block
    // collection a ":" or "- " opens on a later line, further left, is that node all the same,
    // and so is one whose first key starts with a tag.
    const bool property = at(i) == '!' || at(i) == '&';
    for (auto& mapping : value_mappings_) {
      if (mapping.fresh) mapping = {std::min(mapping.column, col), property};
    }
    while (!value_mappings_.empty() && value_mappings_.back().column > col) value_mappings_.pop_back();
    while (!indents_.empty() && indents_.back().status == Status::kInvalid) pop_indent();
  }

  void pop_all_indents() {
    if (in_flow()) return;
    while (!indents_.empty()) pop_indent();
    value_mappings_.clear();
  }

  // A document or the text ends: the keys still undecided are taken as keys, each of a mapping
  // of its own unless it is the key of a block mapping already open.
  void settle_all_keys() {
    while (!keys_.empty()) settle_key(in_flow() || keys_.back().indent.has_value());
  }

  void insert_key(std::size_t i) {
    if (!key_allowed_) return;
    if (!keys_.empty() && keys_.back().flow_level == flows_.size()) return;
    Key key{flows_.size(), i, line_start(i), std::nullopt, depth()};
    if (!in_flow()) {
      if (Indent* indent = push_indent(column(i), false, Status::kUndecided, i)) key.indent = indent->id;
    }
    keys_.push_back(key);
  }

  void invalidate_key() {
    if (keys_.empty() || keys_.back().flow_level != flows_.size()) return;
    if (keys_.back().indent) {
      if (Indent* indent = indent_by_id(*keys_.back().indent)) set_status(*indent, Status::kInvalid, 0);
    }
    settle_key(false);
  }

  // Whether the undecided key of this level is one, now that a ":" (or a flow's end) follows at
  // `i`. `opens`: whether a key here is that of a mapping of its own in a flow collection.
  bool verify_key(std::size_t i, bool opens) {
    if (keys_.empty() || keys_.back().flow_level != flows_.size()) return false;
    Key& key = keys_.back();
    bool valid = key.line_start == line_start(i) && i - key.at <= 1024;
    bool indent = false;
    if (key.indent) {
      if (Indent* opened = indent_by_id(*key.indent)) {
        opened->status = valid ? Status::kValid : Status::kInvalid;
        indent = valid;
      }
    }
    settle_key(valid && (indent || opens));
    if (indent) ++valid_indents_;
    return valid;
  }

  // A ": " or "? " in a flow collection: a mapping of its own, except the first of an entry of
  // a flow mapping.
  bool opens_flow_mapping() const {
    const Flow& flow = flows_.back();
    return flow.indicators > 0 || !flow.mapping;
  }
  void flow_indicator(std::size_t i) {
    Flow& flow = flows_.back();
    bool opens = opens_flow_mapping();
    ++flow.indicators;
    if (opens) {
      ++flow.mappings;
      ++flow_mappings_;
      check(i);
    }
  }

  void end_flow_entry() {
    Flow& flow = flows_.back();
    flow_mappings_ -= flow.mappings;
    flow.mappings = 0;
    flow.indicators = 0;
  }

  // Blanks, comments and line breaks up to the next token.
  void skip_to_token() {
    while (true) {
      while (is_blank(i_)) {
        if (!in_flow() && at(i_) == '\t') key_allowed_ = false;
        ++i_;
      }
      if (at(i_) == '#') {
        while (!end(i_) && !is_break(i_)) ++i_;
      }
      if (!is_break(i_)) return;
      i_ += break_size(i_);
      invalidate_key();
      if (!in_flow()) key_allowed_ = true;
    }
  }

  void next_token() {
    skip_to_token();
    pop_indents_to(i_);
    if (end(i_)) {
      pop_all_indents();
      settle_all_keys();
      ended_ = true;
      return;
    }
    const std::size_t i = i_;
    const char c = at(i);
    const long col = column(i);
    const bool after_value = after_value_;
    after_value_ = false;
    if ((col == 0 && c == '%') || document_marker(i)) {
      pop_all_indents();
      settle_all_keys();
      key_allowed_ = false;
      json_ = false;
      if (c == '%') {
        while (!end(i_) && !is_break(i_)) ++i_;
      } else {
        i_ += 3;
      }
      return;
    }
    if (c == '[' || c == '{') {
      insert_key(i);
      key_allowed_ = true;
      json_ = false;
      flows_.push_back({c == '{'});
      check(i);
      ++i_;
      return;
    }
    if (c == ']' || c == '}') {
      ++i_;
      if (!in_flow()) return;  // refused by the reader
      if (flows_.back().mapping) {
        verify_key(i, false);
      } else {
        invalidate_key();
      }
      key_allowed_ = false;
      json_ = true;
      end_flow_entry();
      flows_.pop_back();
      return;
    }
    if (c == ',') {
      if (in_flow()) {
        if (flows_.back().mapping) {
          verify_key(i, false);
        } else {
          invalidate_key();
        }
        end_flow_entry();
      }
      key_allowed_ = true;
      json_ = false;
      ++i_;
      return;
    }
    if (c == '-' && blank_break_or_end(i + 1)) {
      // In a flow collection, or where no entry may start, the reader refuses it.
      if (!in_flow() && key_allowed_) push_indent(col, true, Status::kValid, i);
      key_allowed_ = true;
      json_ = false;
      ++i_;
      return;
    }
    if (c == '?' && (is_blank(i + 1) || is_break(i + 1))) {
      if (in_flow()) {
        flow_indicator(i);
      } else if (key_allowed_) {
        push_indent(col, false, Status::kValid, i);
      }
      key_allowed_ = !in_flow();
      after_value_ = true;
      ++i_;
      return;
    }
    if (c == ':' &&
        (in_flow() ? json_ || blank_break_or_end(i + 1) || at(i + 1) == ',' || at(i + 1) == ']' || at(i + 1) == '}'
                   : blank_break_or_end(i + 1))) {
      bool opened = false;
      const bool verified = verify_key(i, in_flow() && opens_flow_mapping());
      if (verified) {
        key_allowed_ = false;
      } else {
        if (!in_flow() && key_allowed_) opened = push_indent(col, false, Status::kValid, i) != nullptr;
        key_allowed_ = !in_flow();
      }
      if (in_flow()) {
        flow_indicator(i);
      } else if (!opened && !verified && (after_value || !in_block_mapping(col))) {
        // Where a node is due (after another ":" or a "? ", or at the top of a document), a ":" is a
        // mapping of its own: ":\n:\n:" nests three deep in one column.
        value_mappings_.push_back({col, true});
        check(i);
      }
      after_value_ = true;
      json_ = false;
      ++i_;
      return;
    }
    if (c == '&' || c == '*') {
      insert_key(i);
      key_allowed_ = false;
      // After an alias, as after a plain scalar, a ":" is a value indicator only before a blank
      // or a flow indicator: ":*a" is a plain scalar.
      json_ = false;
      ++i_;
      while (!end(i_) && !is_blank(i_) && !is_break(i_) &&
             std::string_view("[]{},").find(at(i_)) == std::string_view::npos) {
        ++i_;
      }
      // The reader refuses a name that runs into a "[" or "{", and reads no further.
      if (at(i_) == '[' || at(i_) == '{') ended_ = true;
      return;
    }
    if (c == '!') {
      insert_key(i);
      key_allowed_ = false;
      json_ = false;
      tag(i + 1);
      return;
    }
    if (!in_flow() && (c == '|' || c == '>')) {
      block_scalar(i + 1);
      key_allowed_ = true;
      json_ = false;
      return;
    }
    if (c == '"' || c == '\'') {
      insert_key(i);
      quoted(i);
      key_allowed_ = false;
      json_ = true;
      return;
    }
    // The scalar's lines go as far as the collection it is in, not one it may be the key of.
    const long indent = in_flow() ? 0 : top_indent() + 1;
    insert_key(i);
    plain(i, indent);
    json_ = false;
  }

  static bool word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  }

  // A tag from just after its "!". A verbatim tag runs to its ">". Any other is a handle of
  // letters, digits and "-" closed by a "!", then a suffix, or the suffix alone: the characters a
  // tag may hold, which leave out "!", "[ ] { } ," and quotes among others.
  void tag(std::size_t i) {
    auto suffix = [&](char c) {
      return word(c) || std::string_view("#;/?:@&=+$_.~*'()%").find(c) != std::string_view::npos;
    };
    if (at(i) == '<') {
      ++i;
      while (!end(i) &&
             (word(at(i)) || std::string_view("#;/?:@&=+$,_.!~*'()[]%").find(at(i)) != std::string_view::npos)) {
        ++i;
      }
      if (at(i) == '>') ++i;
    } else {
      bool handle = true;
      while (!end(i) && at(i) != '!') {
        if (handle && word(at(i))) {
          ++i;
        } else if (suffix(at(i))) {
          handle = false;
          ++i;
        } else {
          break;
        }
      }
      if (handle && at(i) == '!') {
        ++i;
        while (!end(i) && suffix(at(i))) ++i;
      }
    }
    i_ = i;
  }

  void quoted(std::size_t i) {
    const char quote = at(i);
    std::size_t j = i + 1;
    while (!end(j)) {
      if (quote == '"' && at(j) == '\\') {
        j += 2;
      } else if (quote == '\'' && at(j) == '\'' && at(j + 1) == '\'') {
        j += 2;
      } else if (at(j) == quote) {
        ++j;
        break;
      } else {
        ++j;
      }
    }
    i_ = std::min(j, text_.size());
  }

  // The reader takes a 0 byte in a plain or block scalar for an escape, like "\\" in a
  // double-quoted one: it stands for itself and what follows it ("x", "u" or "U" with hex digits).
  std::size_t past_escape(std::size_t j) const {
    switch (at(j + 1)) {
      case 'x':
        return j + 4;
      case 'u':
        return j + 6;
      case 'U':
        return j + 10;
      default:
        return j + 2;
    }
  }

  // Whether a plain scalar ends at `j`.
  bool plain_ends(std::size_t j) const {
    switch (at(j)) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        return is_break(j) ? at(j + break_size(j)) == '#' : is_blank(j) && at(j + 1) == '#';
      case ':':
        return blank_break_or_end(j + 1) || (in_flow() && (at(j + 1) == ',' || at(j + 1) == ']' || at(j + 1) == '}'));
      case ',':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        return in_flow();
      default:
        return false;
    }
  }

  // A plain scalar that starts at `i`; it may go on over lines indented further than its
  // collection (any lines in a flow collection).
  void plain(std::size_t i, long indent) {
    std::size_t j = i;
    bool leading_space = false;
    while (true) {
      while (!end(j) && !plain_ends(j) && !is_break(j) && !document_marker(j))
        j = at(j) == '\0' ? past_escape(j) : j + 1;
      j = std::min(j, text_.size());
      if (end(j) || plain_ends(j) || document_marker(j)) break;
      j += break_size(j);
      while (at(j) == ' ' && column(j) < indent && !plain_ends(j)) ++j;
      bool tab_in_indent = false;
      while (is_blank(j)) {
        if (at(j) == '\t' && column(j) < indent) {
          tab_in_indent = true;  // refused by the reader
          break;
        }
        if (plain_ends(j)) break;
        ++j;
      }
      if (tab_in_indent) break;
      if (!end(j) && !is_break(j) && column(j) < indent) {
        leading_space = true;
        break;
      }
      if (end(j)) break;
    }
    // A token the reader refuses: go on after it.
    i_ = j == i ? i + 1 : j;
    key_allowed_ = leading_space;
  }

  // A block scalar from just after its "|" or ">": its lines are text as far as they are
  // indented beyond the collection it is in (or by the indentation its header gives).
  void block_scalar(std::size_t j) {
    long indent = 1;
    bool detect = true;
    for (int k = 0; k < 2; ++k) {
      if (at(j) == '+' || at(j) == '-') {
        ++j;
      } else if (at(j) >= '1' && at(j) <= '9') {
        indent = at(j) - '0';
        detect = false;
        ++j;
      } else {
        break;
      }
    }
    while (is_blank(j)) ++j;
    if (at(j) == '#') {
      while (!end(j) && !is_break(j)) ++j;
    }
    if (!end(j) && !is_break(j)) {  // refused by the reader
      i_ = j;
      return;
    }
    if (top_indent() >= 0) indent += top_indent();
    bool found_text = false;
    while (!end(j)) {
      while (!end(j) && !is_break(j)) {
        // The reader ends a block scalar where its pattern for the end of the text matches.
        if (at(j) == '\x04') {
          i_ = j;
          return;
        }
        found_text = true;
        j = at(j) == '\0' ? past_escape(j) : j + 1;
      }
      j = std::min(j, text_.size());
      if (end(j)) break;
      j += break_size(j);
      while (at(j) == ' ' && (column(j) < indent || (detect && !found_text))) ++j;
      if (detect && !found_text) indent = std::max(indent, column(j));
      if (at(j) == '\t' && column(j) < indent) break;  // refused by the reader
      if (!end(j) && !is_break(j) && column(j) < indent) break;
      if (end(j)) break;
    }
    i_ = j;
  }

  std::string_view text_;
  std::size_t max_;
  std::size_t i_ = 0;
  bool ended_ = false;
  std::vector<Indent> indents_;
  std::size_t next_id_ = 0;
  std::size_t valid_indents_ = 0;
  // The mappings opened at a ":" where a node was due: the reader knows nothing of them. Each
  // holds the node after it and ends at a token to the left of both.
  struct ValueMapping {
    long column;
    bool fresh;  // no token has come after it yet
  };
  std::vector<ValueMapping> value_mappings_;
  std::vector<Key> keys_;
  std::vector<Flow> flows_;
  std::size_t flow_mappings_ = 0;
  bool key_allowed_ = true;   // whether a key, or a block entry, may start here
  bool json_ = false;         // whether a ":" right after the last token is a value indicator
  bool after_value_ = false;  // whether the last token was a ":" or "? ", after which a node is due
  std::optional<std::size_t> too_deep_;
  std::size_t seen_ = 0;        // how far the line starts are known
  std::size_t line_start_ = 0;  // where the line of `seen_` starts
};

}  // namespace

std::optional<TextPlace> toml_too_deep(std::string_view text, std::size_t max_depth) {
  // The TOML reader drops a byte-order mark before the first line (and counts that line's
  // columns without it): the first line may hold a table header like any other.
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  // The top level, then each open header, array or inline table. In a key (a header, a
  // dotted key before its "=") each "." is one more level; in a value (after "=", in an
  // array) a "." is part of a number or date. A value stays under its key until a comma or, at
  // the top level, the line end.
  struct Level {
    std::size_t dots = 0;
    bool value = false;
    bool array = false;
  };
  std::vector<Level> levels(1);
  std::size_t depth = 0;
  bool header = false;     // a [table] or [[array]] header is open on this line
  bool line_start = true;  // nothing but blanks so far on this line
  auto restart = [&](Level& level) {
    depth -= level.dots;
    level.dots = 0;
    level.value = level.array;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\n':
        if (header) {
          levels.resize(1);
          depth = levels[0].dots;
          header = false;
        }
        if (levels.size() == 1) restart(levels[0]);
        line_start = true;
        continue;
      case '#':
        i = line_end(text, i) - 1;
        continue;
      case '"':
      case '\'':
        i = toml_string_end(text, i) - 1;
        break;
      case '.':
        if (!levels.back().value) {
          ++levels.back().dots;
          ++depth;
        }
        break;
      case '=':
        levels.back().value = true;
        break;
      case '[':
      case '{': {
        if (c == '[' && line_start && levels.size() == 1) header = true;
        bool array = c == '[' && !header;
        levels.push_back({0, array, array});
        ++depth;
        break;
      }
      case ']':
      case '}':
        if (levels.size() > 1) {
          depth -= levels.back().dots + 1;
          levels.pop_back();
        }
        break;
      case ',':
        restart(levels.back());
        break;
      default:
        break;
    }
    if (!blank(c) && c != '\r') line_start = false;
    if (depth > max_depth) return place_of(text, i);
  }
  return std::nullopt;
}

std::optional<TextPlace> yaml_too_deep(std::string_view text, std::size_t max_depth) {
  std::string decoded;
  return YamlScan(yaml_as_read(text, decoded), max_depth).run();
}

}  // namespace r42::base
