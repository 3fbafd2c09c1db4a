#include "r42/base/nesting.hpp"

#include <algorithm>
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

bool yaml_break(std::string_view text, std::size_t i) { return i >= text.size() || text[i] == '\n' || text[i] == '\r'; }

// A "-", "?" or ":" that stands alone as an indicator.
bool yaml_indicator(std::string_view text, std::size_t i) {
  char c = text[i];
  return (c == '-' || c == '?' || c == ':') && (yaml_break(text, i + 1) || blank(text[i + 1]));
}

// The end of the quoted YAML scalar that starts at `i`: past its closing quote, or the end of
// the text. Both kinds may span lines.
std::size_t yaml_quoted_end(std::string_view text, std::size_t i) {
  const char quote = text[i];
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    if (quote == '"' && text[j] == '\\') {
      ++j;
    } else if (text[j] == quote) {
      if (quote == '\'' && j + 1 < text.size() && text[j + 1] == '\'') {
        ++j;
      } else {
        return j + 1;
      }
    }
  }
  return text.size();
}

class YamlScan {
 public:
  YamlScan(std::string_view text, std::size_t max_depth) : text_(text), max_(max_depth) {}

  std::optional<TextPlace> run() {
    std::size_t i = 0;
    while (i < text_.size() && !too_deep_) i = flow_ > 0 ? flow(i) : line(i);
    if (too_deep_) return place_of(text_, *too_deep_);
    return std::nullopt;
  }

 private:
  std::size_t depth() const { return blocks_.size() + flow_; }

  void check(std::size_t at) {
    if (depth() > max_ && !too_deep_) too_deep_ = at;
  }

  // A block collection whose entries start at `column`.
  void open_block(std::size_t column, std::size_t at) {
    owner_ = static_cast<long>(column);
    if (blocks_.empty() || column > blocks_.back()) {
      blocks_.push_back(column);
      check(at);
    }
  }

  // The column of `i`; the places asked for only move forward, so the line starts are found
  // in one pass.
  std::size_t column_of(std::size_t i) {
    for (; seen_ < i; ++seen_) {
      if (text_[seen_] == '\n') line_start_ = seen_ + 1;
    }
    return i - line_start_;
  }

  // A line of block context that starts at `i`.
  std::size_t line(std::size_t i) {
    std::size_t indent = 0;
    while (i + indent < text_.size() && text_[i + indent] == ' ') ++indent;
    std::size_t j = i + indent;
    if (yaml_break(text_, j) || text_[j] == '#') return line_end(text_, j) + 1;
    while (!blocks_.empty() && blocks_.back() > indent) blocks_.pop_back();
    owner_ = -1;
    return tokens(j);
  }

  // Block-context tokens from `i` (a token start) to the end of the line, or into flow context.
  std::size_t tokens(std::size_t i) {
    while (true) {
      while (i < text_.size() && blank(text_[i])) ++i;
      if (yaml_break(text_, i)) return line_end(text_, i) + 1;
      char c = text_[i];
      std::size_t column = column_of(i);
      if (c == '#') return line_end(text_, i) + 1;
      if (column == 0 && (c == '%')) return line_end(text_, i) + 1;
      if (column == 0 && (text_.substr(i, 3) == "---" || text_.substr(i, 3) == "...") &&
          (yaml_break(text_, i + 3) || blank(text_[i + 3]))) {
        blocks_.clear();
        i += 3;
        continue;
      }
      if (yaml_indicator(text_, i)) {
        open_block(column, i);
        ++i;
        continue;
      }
      if (c == '[' || c == '{') {
        ++flow_;
        check(i);
        return i + 1;
      }
      if (c == '!' || c == '&' || c == '*') {
        while (i < text_.size() && !blank(text_[i]) && !yaml_break(text_, i)) ++i;
        continue;
      }
      if (c == '|' || c == '>') return block_scalar(i);
      std::size_t end;
      if (c == '"' || c == '\'') {
        end = yaml_quoted_end(text_, i);
        // A key when a ":" follows.
        std::size_t k = end;
        while (k < text_.size() && blank(text_[k])) ++k;
        if (k < text_.size() && yaml_indicator(text_, k)) {
          open_block(column, i);
          i = k + 1;
        } else {
          i = end;
        }
        continue;
      }
      // A plain scalar: to the line end, a comment, or ": " after a key.
      for (end = i; !yaml_break(text_, end); ++end) {
        if (text_[end] == ':' && (yaml_break(text_, end + 1) || blank(text_[end + 1]))) break;
        if (text_[end] == '#' && end > i && blank(text_[end - 1])) break;
      }
      if (end < text_.size() && text_[end] == ':') {
        open_block(column, i);
        i = end + 1;
        continue;
      }
      i = end;
    }
  }

  // A block scalar whose header starts at `i`: its content lines are text.
  std::size_t block_scalar(std::size_t i) {
    std::size_t explicit_indent = 0;
    std::size_t j = i + 1;
    for (; j < text_.size() && !blank(text_[j]) && !yaml_break(text_, j); ++j) {
      if (text_[j] >= '1' && text_[j] <= '9') explicit_indent = static_cast<std::size_t>(text_[j] - '0');
    }
    // The indentation of the collection that holds the scalar: the entry or key that it
    // follows on its line, else the innermost open collection.
    long parent = owner_ >= 0 ? owner_ : (blocks_.empty() ? -1 : static_cast<long>(blocks_.back()));
    long content = explicit_indent > 0 ? std::max(parent, 0L) + static_cast<long>(explicit_indent) : -1;
    std::size_t at = line_end(text_, j) + 1;
    while (at < text_.size()) {
      std::size_t indent = 0;
      while (at + indent < text_.size() && text_[at + indent] == ' ') ++indent;
      bool empty = yaml_break(text_, at + indent);
      if (!empty) {
        if (content < 0) {
          if (static_cast<long>(indent) <= parent) break;
          content = static_cast<long>(indent);
        }
        if (static_cast<long>(indent) < content) break;
      }
      at = line_end(text_, at) + 1;
    }
    return at;
  }

  // Flow context from `i` until the outermost bracket closes.
  std::size_t flow(std::size_t i) {
    for (; i < text_.size(); ++i) {
      char c = text_[i];
      char before = i == 0 ? '\n' : text_[i - 1];
      bool token_start = blank(before) || before == '\n' || before == '\r' || before == '[' || before == '{' ||
                         before == ',' || before == ':';
      if (c == '[' || c == '{') {
        ++flow_;
        check(i);
        if (too_deep_) return text_.size();
      } else if (c == ']' || c == '}') {
        if (--flow_ == 0) return tokens(i + 1);
      } else if ((c == '"' || c == '\'') && token_start) {
        i = yaml_quoted_end(text_, i) - 1;
      } else if (c == '#' && token_start) {
        i = line_end(text_, i) - 1;
      }
    }
    return i;
  }

  std::string_view text_;
  std::size_t max_;
  std::vector<std::size_t> blocks_;  // the columns of the open block collections
  std::size_t flow_ = 0;
  long owner_ = -1;  // the column of the last entry or key on the current line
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
  return YamlScan(text, max_depth).run();
}

}  // namespace r42::base
