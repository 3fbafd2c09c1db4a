// The raw input of `find balances`: one RON list of records `(id: "…")`, each optionally named
// `Account`. Other fields are passed over with a small reader of RON values.
#include <cctype>
#include <exception>
#include <optional>

#include "r42/cli/batch/document.hpp"
#include "r42/cli/commands/balance_lists.hpp"

namespace r42::cli::commands::find::accounts {

namespace {

using sdk::types::HexAccountId;

// How deep lists, maps and records may nest, the list itself counting as the first level.
constexpr std::size_t kMaxRonNesting = 128;

// Reads the list by hand with one position into the text; every error goes through fail, which
// reports the line and column of pos_.
class RonReader {
 public:
  explicit RonReader(std::string_view text) : text_(text) {}

  // The list is `[`, records separated by commas, then `]`, with an optional trailing comma and
  // only white space or comments after it.
  std::vector<Account> list() {
    std::vector<Account> out;
    space();
    expect('[', "Expected opening `[`");
    // The list counts as nesting level 1, so each record is level 2.
    enter();
    for (;;) {
      space();
      if (eat(']')) break;
      out.push_back(record());
      space();
      if (eat(']')) break;
      expect(',', "Expected comma");
    }
    leave();
    space();
    if (pos_ < text_.size()) fail("Non-whitespace trailing characters");
    return out;
  }

 private:
  Account record() {
    // The struct name is optional, so `(id: "…")` and `Account(id: "…")` both read; any other name
    // is reported at its first character.
    if (is_ident_start(peek())) {
      std::size_t at = pos_;
      std::string_view name = identifier();
      if (name != "Account") {
        pos_ = at;
        fail("Expected struct `Account` but found `" + std::string(name) + "`");
      }
      space();
    }
    expect('(', "Expected opening `(` at start of struct");
    enter();
    std::optional<sdk::types::AccountId> id;
    for (;;) {
      space();
      if (eat(')')) break;
      if (!is_ident_start(peek())) fail("Expected identifier");
      std::size_t at = pos_;
      std::string_view name = identifier();
      space();
      expect(':', "Expected colon");
      space();
      // The id must be a string, plain or raw; fields other than id are read and dropped whatever
      // their type.
      if (name == "id") {
        if (id) {
          // A duplicate id is reported at its field name and an invalid id at its value, by moving
          // pos_ back before fail.
          pos_ = at;
          fail("Unexpected duplicate field `id` in `Account`");
        }
        std::size_t value_at = pos_;
        std::string text = string();
        try {
          id = HexAccountId::read(text);
        } catch (const std::exception& e) {
          pos_ = value_at;
          fail(e.what());
        }
      } else {
        skip_value();
      }
      space();
      if (eat(')')) break;
      expect(',', "Expected comma");
    }
    leave();
    if (!id) fail("Unexpected missing field `id` in `Account`");
    return {*id};
  }

  // Any RON value, read and dropped.
  void skip_value() {
    int c = peek();
    if (c == '"') {
      string();
    } else if (c == 'r' && (peek(1) == '"' || peek(1) == '#')) {
      raw_string();
    } else if (c == '\'') {
      ++pos_;
      if (peek() == '\\') ++pos_;
      if (pos_ < text_.size()) ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '\'') ++pos_;
      expect('\'', "Expected end of char");
    } else if (c == '(' || c == '[' || c == '{') {
      group();
    } else if (is_ident_start(c)) {
      // A name followed by `(` or `{` is an enum variant or named struct whose body is skipped as
      // a group.
      identifier();
      space();
      if (peek() == '(' || peek() == '{') group();
    } else if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
      // Numbers are not checked: the scan takes letters, digits, `.`, `_`, `-` and `+`, so `0x1F`,
      // `1e-5` and `1_000` are each passed over whole.
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                                     text_[pos_] == '_' || text_[pos_] == '-' || text_[pos_] == '+')) {
        ++pos_;
      }
    } else {
      fail("Unexpected char");
    }
  }

  // A tuple, a record's fields, a list or a map: values, or `key: value` pairs, separated by
  // commas, an optional comma before the close.
  void group() {
    char open = text_[pos_++];
    char close = open == '(' ? ')' : (open == '[' ? ']' : '}');
    enter();
    for (;;) {
      space();
      if (eat(close)) break;
      skip_value();
      space();
      // Map entries are read as a value, a colon and a value, so a group may mix plain values and
      // pairs.
      if (eat(':')) {
        space();
        skip_value();
        space();
      }
      if (eat(close)) break;
      expect(',', "Expected comma");
    }
    leave();
  }

  std::string string() {
    if (peek() == 'r' && (peek(1) == '"' || peek(1) == '#')) return raw_string();
    expect('"', "Expected string");
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) fail("Expected end of string");
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) fail("Expected end of string");
      char e = text_[pos_++];
      // The escapes \n, \t, \r and \0 become their characters, and any other escaped character
      // stands for itself, so `\"` gives a quote.
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '0': out.push_back('\0'); break;
        case 'u':
          // Ids hold no escaped characters; the escape is kept as written.
          out += "\\u";
          break;
        default: out.push_back(e);
      }
    }
  }

  std::string raw_string() {
    ++pos_;  // r
    std::size_t hashes = 0;
    while (eat('#')) ++hashes;
    expect('"', "Expected string");
    // The closing quote must be followed by as many `#` as opened, so r#"a"b"# reads as a"b.
    std::string close = "\"" + std::string(hashes, '#');
    std::size_t end = text_.find(close, pos_);
    if (end == std::string_view::npos) fail("Expected end of string");
    std::string out(text_.substr(pos_, end - pos_));
    pos_ = end + close.size();
    return out;
  }

  std::string_view identifier() {
    std::size_t start = pos_;
    // A raw identifier keeps its `r#` prefix in the returned name.
    if (peek() == 'r' && peek(1) == '#') pos_ += 2;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // The range check keeps std::isalpha away from -1 and non-ASCII bytes.
  static bool is_ident_start(int c) { return c == '_' || (c >= 0 && c < 128 && std::isalpha(c)); }

  // White space and comments.
  void space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && peek(1) == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) fail("Unclosed block comment");
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  int peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
  }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }
  void expect(char c, const char* message) {
    if (!eat(c)) fail(message);
  }
  void enter() {
    // With the limit of 128, a field value inside a record may nest 126 more groups.
    if (++depth_ > kMaxRonNesting) fail("Exceeded recursion limit");
  }
  void leave() { --depth_; }

  [[noreturn]] void fail(const std::string& message) const {
    batch::Mark mark;
    // The position is worked out only on failure, by scanning the text before pos_: each newline
    // adds a line and resets the column to 1, and each other byte adds one column.
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++mark.line;
        mark.column = 1;
      } else {
        ++mark.column;
      }
    }
    throw AccountReadError(message + batch::at(mark));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

std::vector<Account> read_ron_accounts(std::string_view input) { return RonReader(input).list(); }

}  // namespace r42::cli::commands::find::accounts
