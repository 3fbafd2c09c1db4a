#include "r42/cli/batch/document.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "r42/cli/batch/yaml_events.hpp"
#include "r42/cli/error.hpp"
#include "r42/base/debug.hpp"
#include "r42/base/nesting.hpp"
#include "r42/base/utf8.hpp"

namespace r42::cli::batch {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// A node as the YAML text writes it: tags unresolved, aliases pointing at their anchor.
struct RawNode {
  enum class Kind : std::uint8_t { Null, Scalar, Seq, Map, Alias };
  Kind kind = Kind::Null;
  Mark mark;
  // yaml-cpp's form: "?" for a plain scalar or a collection without tag, "!" for a quoted
  // scalar or the non-specific tag, else the tag with its handle expanded.
  std::string tag;
  std::string text;
  // The items of a list; the keys and values of a map, alternating.
  std::vector<const RawNode*> children;
  const RawNode* target = nullptr;  // an alias's anchored node
};

// The place of a child in its parent's path: "[2]" in a list, ".name" under a map key (a key
// that is no scalar shows as "?"); the top-level list's own children start the path.
void append_step(std::string& path, const RawNode& parent, std::size_t child) {
  if (parent.kind == RawNode::Kind::Seq) {
    path += "[" + std::to_string(child) + "]";
    return;
  }
  const RawNode* key = child % 2 == 1 ? parent.children[child - 1] : nullptr;
  if (!path.empty()) path += ".";
  path += key && key->kind == RawNode::Kind::Scalar ? key->text : "?";
}

[[noreturn]] void fail(const std::string& path, Mark mark, std::string_view message) {
  std::string text = path.empty() ? std::string() : path + ": ";
  text += message;
  throw Error(text + at(mark));
}

// Builds the raw nodes of the first document from the parser's events.
class Builder : public YAML::EventHandler {
 public:
  std::deque<RawNode> nodes;  // stable addresses
  const RawNode* root = nullptr;
  std::vector<RawNode*> open;  // the lists and maps being filled, outermost first

  // The path and position of the collection at nesting level `depth` (1 for the top level)
  // while parsing, or of the node about to be added when fewer levels are open.
  std::pair<std::string, Mark> place(std::size_t depth, Mark fallback) const {
    std::string path;
    std::size_t levels = std::min(depth, open.size());
    for (std::size_t i = 1; i < levels; ++i) append_step(path, *open[i - 1], open[i - 1]->children.size() - 1);
    if (levels == depth) return {path, open[levels - 1]->mark};
    if (!open.empty()) append_step(path, *open.back(), open.back()->children.size());
    return {path, fallback};
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { add(RawNode::Kind::Null, mark, "?", anchor); }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(RawNode::Kind::Alias, mark, "", YAML::NullAnchor)->target = anchors_.at(anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // YAML text is Unicode; bytes that are not UTF-8 would end up in requests and files.
    if (!base::utf8::valid(value)) throw YAML::ParserException(mark, "invalid UTF-8 in a scalar");
    add(RawNode::Kind::Scalar, mark, tag, anchor)->text = value;
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open.push_back(add(RawNode::Kind::Seq, mark, tag, anchor));
  }
  void OnSequenceEnd() override { open.pop_back(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open.push_back(add(RawNode::Kind::Map, mark, tag, anchor));
  }
  void OnMapEnd() override { open.pop_back(); }

 private:
  RawNode* add(RawNode::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    RawNode& node = nodes.emplace_back();
    node.kind = kind;
    node.mark = mark_of(mark);
    node.tag = tag;
    if (open.empty()) {
      root = &node;
    } else {
      open.back()->children.push_back(&node);
    }
    // The anchor is known from the start of its node, so an alias inside the node refers to
    // the node itself: such a loop ends at the nesting limit.
    if (anchor != YAML::NullAnchor) anchors_[anchor] = &node;
    return &node;
  }

  std::unordered_map<YAML::anchor_t, const RawNode*> anchors_;
};

bool is_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 8 ? (c >= '0' && c <= '7')
                        : (base == 10 ? (c >= '0' && c <= '9')
                                      : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  return true;
}

// Digits of `base` into a number; none when it does not fit 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view digits, int base) {
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    if (v > (UINT64_MAX - d) / static_cast<unsigned>(base)) return std::nullopt;
    v = v * static_cast<unsigned>(base) + d;
  }
  return v;
}

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> bool_of(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_decimal_fraction(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// A whole number of the core schema: [-+]?[0-9]+, 0o[0-7]+ or 0x[0-9a-fA-F]+. Decimal
// numbers beyond 64 bits are left to the fraction reading.
std::optional<Value> integer_of(std::string_view s, Mark mark) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    int base = s[1] == 'o' ? 8 : 16;
    if (!is_digits(s.substr(2), base)) return std::nullopt;
    auto v = parse_digits(s.substr(2), base);
    if (!v) return std::nullopt;
    return Value::integer(*v, mark);
  }
  bool negative = !s.empty() && s[0] == '-';
  std::string_view digits = !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  if (!is_digits(digits, 10)) return std::nullopt;
  auto v = parse_digits(digits, 10);
  if (!v) return std::nullopt;
  if (!negative) return Value::integer(*v, mark);
  if (*v == 0) return Value::integer(std::uint64_t{0}, mark);
  if (*v > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
  return Value::integer(static_cast<std::int64_t>(0 - *v), mark);
}

std::optional<Value> fraction_of(std::string_view s, Mark mark) {
  std::string_view body = !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  double sign = !s.empty() && s[0] == '-' ? -1.0 : 1.0;
  if (body == ".inf" || body == ".Inf" || body == ".INF") return Value::real(sign * HUGE_VAL, mark);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value::real(NAN, mark);
  if (!is_decimal_fraction(s)) return std::nullopt;
  // The C locale is in force, so the decimal point is '.'; out-of-range values become
  // infinity or zero as strtod gives them.
  std::string copy(s);
  return Value::real(std::strtod(copy.c_str(), nullptr), mark);
}

// A plain scalar by the YAML 1.2 core schema.
Value resolve_plain(const std::string& s, Mark mark) {
  if (is_null_text(s)) return Value::null(mark);
  if (auto b = bool_of(s)) return Value::boolean(*b, mark);
  if (auto i = integer_of(s, mark)) return std::move(*i);
  if (auto f = fraction_of(s, mark)) return std::move(*f);
  return Value::text(s, mark);
}

bool is_local_tag(const std::string& tag) { return tag.size() > 1 && tag[0] == '!'; }

// Thrown when aliases have used up the document's repetition budget.
struct RepetitionExceeded {};

std::string place_of(Mark mark) {
  if (mark.line == 1 && mark.column == 1) return {};
  return at(mark);
}

constexpr std::string_view kLocalTag = "untagged and internally tagged enums do not support enum input";

}  // namespace

std::optional<Mark> nested_too_deep(std::string_view text) {
  if (!base::yaml_too_deep(text, kMaxTextNesting)) return std::nullopt;
  auto first = base::yaml_too_deep(text, kMaxNesting);
  if (!first) return std::nullopt;
  return Mark{first->line, first->column};
}

std::string at(Mark mark) { return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column); }

struct Document::Impl {
  Builder builder;
  std::vector<const RawNode*> entries;
  Mark list_mark;
  // How many nodes aliases may still add.
  std::size_t repetition_budget = 0;
  bool in_alias = false;

  Value convert(const RawNode& node, std::size_t depth, std::string& path);
  Value scalar(const RawNode& node, const std::string& path);
};

Value Document::Impl::scalar(const RawNode& node, const std::string& path) {
  const std::string& tag = node.tag;
  const std::string& s = node.text;
  if (tag == "?") return resolve_plain(s, node.mark);
  if (is_local_tag(tag)) fail(path, node.mark, kLocalTag);
  if (!tag.starts_with(kCoreTag)) return Value::text(s, node.mark);
  std::string_view type = std::string_view(tag).substr(kCoreTag.size());
  auto wrong = [&](std::string_view expected) {
    fail(path, node.mark, "invalid value: string " + base::debug::quote(s) + ", expected " + std::string(expected));
  };
  if (type == "null") {
    if (!is_null_text(s)) wrong("null");
    return Value::null(node.mark);
  }
  if (type == "bool") {
    auto b = bool_of(s);
    if (!b) wrong("a boolean");
    return Value::boolean(*b, node.mark);
  }
  if (type == "int") {
    auto i = integer_of(s, node.mark);
    if (!i) wrong("an integer");
    return std::move(*i);
  }
  if (type == "float") {
    auto f = fraction_of(s, node.mark);
    if (!f) wrong("a float");
    return std::move(*f);
  }
  return Value::text(s, node.mark);
}

Value Document::Impl::convert(const RawNode& node, std::size_t depth, std::string& path) {
  if (in_alias) {
    if (repetition_budget == 0) throw RepetitionExceeded{};
    --repetition_budget;
  }
  switch (node.kind) {
    case RawNode::Kind::Null:
      return Value::null(node.mark);
    case RawNode::Kind::Scalar:
      return scalar(node, path);
    case RawNode::Kind::Alias: {
      if (in_alias) return convert(*node.target, depth, path);
      in_alias = true;
      const std::size_t length = path.size();
      try {
        Value v = convert(*node.target, depth, path);
        in_alias = false;
        return v;
      } catch (const RepetitionExceeded&) {
        // Named at the alias that set off the expansion.
        path.resize(length);
        fail(path, node.mark, "repetition limit exceeded");
      }
    }
    case RawNode::Kind::Seq:
    case RawNode::Kind::Map:
      break;
  }
  if (depth + 1 > kMaxNesting) fail(path, node.mark, "recursion limit exceeded");
  if (is_local_tag(node.tag)) fail(path, node.mark, kLocalTag);
  const std::size_t length = path.size();
  if (node.kind == RawNode::Kind::Seq) {
    Value::Seq items;
    items.reserve(node.children.size());
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      append_step(path, node, i);
      items.push_back(convert(*node.children[i], depth + 1, path));
      path.resize(length);
    }
    return Value::seq(std::move(items), node.mark);
  }
  Value::Map entries;
  entries.reserve(node.children.size() / 2);
  for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
    // A key that is a list or a map has no name of its own in the path.
    append_step(path, node, i);
    Value key = convert(*node.children[i], depth + 1, path);
    path.resize(length);
    append_step(path, node, i + 1);
    Value value = convert(*node.children[i + 1], depth + 1, path);
    path.resize(length);
    entries.emplace_back(std::move(key), std::move(value));
  }
  return Value::map(std::move(entries), node.mark);
}

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string text) {
  if (auto deep = nested_too_deep(text)) throw Error("recursion limit exceeded" + at(*deep));
  auto impl = std::make_unique<Impl>();
  Builder& builder = impl->builder;
  std::istringstream in(std::move(text));
  YAML::Parser parser(in);
  bool first = false;
  try {
    first = parser.HandleNextDocument(builder);
  } catch (const YAML::DeepRecursion& e) {
    // The parser's own guard stops far deeper than the file may nest: name the first level
    // too many.
    auto [path, mark] = builder.place(kMaxNesting + 1, mark_of(e.mark));
    fail(path, mark, "recursion limit exceeded");
  } catch (const YAML::Exception& e) {
    if (e.msg == YAML::ErrorMsg::UNKNOWN_ANCHOR) {
      auto [path, mark] = builder.place(SIZE_MAX, mark_of(e.mark));
      fail(path, mark, e.msg);
    }
    throw Error(e.msg + at(mark_of(e.mark)));
  }
  if (first) {
    IgnoreEvents ignore;
    bool second = false;
    try {
      second = parser.HandleNextDocument(ignore);
    } catch (const YAML::Exception& e) {
      throw Error(e.msg + at(mark_of(e.mark)));
    }
    if (second) throw Error("deserializing from YAML containing more than one document is not supported");
  }

  impl->repetition_budget = batch::repetition_budget(builder.nodes.size());
  const RawNode* root = builder.root;
  // An empty document (nothing, or only a null) is an empty list.
  if (root && root->kind != RawNode::Kind::Null) {
    impl->list_mark = root->mark;
    if (root->kind != RawNode::Kind::Seq) {
      std::string found =
          root->kind == RawNode::Kind::Map
              ? "map"
              : (root->tag == "?" ? resolve_plain(root->text, root->mark) : Value::text(root->text)).describe();
      throw Error("invalid type: " + found + ", expected a sequence" + place_of(root->mark));
    }
    impl->entries = root->children;
  }
  return Document(std::move(impl));
}

std::size_t Document::size() const { return impl_->entries.size(); }

Value Document::entry(std::size_t index) {
  impl_->in_alias = false;
  std::string path = "[" + std::to_string(index) + "]";
  return impl_->convert(*impl_->entries.at(index), 1, path);
}

std::string Document::place() const { return place_of(impl_->list_mark); }

}  // namespace r42::cli::batch
