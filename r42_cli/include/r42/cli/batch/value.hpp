// The neutral tree of one batch-file entry: what the YAML text says, with its scalars typed and
// its aliases resolved, and nothing of YAML's syntax left. The batch-file readers of the
// commands look only at this tree.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace r42::cli::batch {

// Where a node begins in the file, counted from 1.
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, Text, Seq, Map };

  using Seq = std::vector<Value>;
  // In the order written, repeated keys included.
  using Map = std::vector<std::pair<Value, Value>>;

  Value() = default;
  static Value null(Mark mark = {}) { return Value(std::monostate{}, mark); }
  static Value boolean(bool v, Mark mark = {}) { return Value(v, mark); }
  // A whole number: Unsigned from 0 up, Negative below 0.
  static Value integer(std::uint64_t v, Mark mark = {}) { return Value(v, mark); }
  static Value integer(std::int64_t v, Mark mark = {});
  static Value real(double v, Mark mark = {}) { return Value(v, mark); }
  static Value text(std::string v, Mark mark = {}) { return Value(std::move(v), mark); }
  static Value seq(Seq items, Mark mark = {}) { return Value(std::move(items), mark); }
  static Value map(Map entries, Mark mark = {}) { return Value(std::move(entries), mark); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  Mark mark() const { return mark_; }

  bool is_null() const { return kind() == Kind::Null; }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_seq() const { return kind() == Kind::Seq; }
  bool is_map() const { return kind() == Kind::Map; }

  // The contents; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_text() const { return std::get<std::string>(data_); }
  const Seq& items() const { return std::get<Seq>(data_); }
  const Map& entries() const { return std::get<Map>(data_); }

  // What the value is, as read errors name it: "unit value", "boolean `true`", "integer `-1`",
  // "floating point `1.5`", "string \"abc\"", "sequence", "map".
  std::string describe() const;

 private:
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Seq, Map>;

  template <class T>
  Value(T&& v, Mark mark) : data_(std::forward<T>(v)), mark_(mark) {}

  Data data_;
  Mark mark_;
};

}  // namespace r42::cli::batch
