// An owned value tree for writer tests: builds any shape of the value model in one expression.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "r42/sdk/output/print.hpp"

namespace r42::sdk::output::testing {

// One node of the value model held as a tagged union. kind_ picks which members mean anything, and
// write_to replays the node as the matching Serializer calls, recursing into its children.
class V {
 public:
  using Entries = std::vector<std::pair<std::string, V>>;

  // Records, maps and struct variants share the fields_ list; a map simply gets an empty name.
  static V record(std::string name, Entries fields) { return V(Kind::Record, std::move(name), std::move(fields)); }
  static V map(Entries entries) { return V(Kind::Map, "", std::move(entries)); }
  static V list(std::vector<V> items) {
    V v(Kind::List);
    v.items_ = std::move(items);
    return v;
  }
  static V none() { return V(Kind::None); }
  // Some and Newtype keep their one inner value as the only element of items_, which write_to
  // reads at index 0.
  static V some(V inner) {
    V v(Kind::Some);
    v.items_.push_back(std::move(inner));
    return v;
  }
  static V unit(std::string enum_name, std::uint32_t index, std::string name) {
    V v(Kind::Unit, std::move(name));
    v.enum_name_ = std::move(enum_name);
    v.index_ = index;
    return v;
  }
  // held and with_fields start from unit, so the enum name, index and variant name are set in one
  // place; they then change the kind.
  static V held(std::string enum_name, std::uint32_t index, std::string name, V inner) {
    V v = unit(std::move(enum_name), index, std::move(name));
    v.kind_ = Kind::Newtype;
    v.items_.push_back(std::move(inner));
    return v;
  }
  static V with_fields(std::string enum_name, std::uint32_t index, std::string name, Entries fields) {
    V v = unit(std::move(enum_name), index, std::move(name));
    v.kind_ = Kind::StructVariant;
    v.fields_ = std::move(fields);
    return v;
  }
  static V text(std::string s) { return V(Kind::Text, std::move(s)); }
  // Bytes keep their content in name_ as a std::string, and write_to passes it through
  // output::bytes.
  static V bytes(std::string raw) { return V(Kind::Bytes, std::move(raw)); }
  static V u64(std::uint64_t x) {
    V v(Kind::U64);
    v.u_ = x;
    return v;
  }
  static V i64(std::int64_t x) {
    V v(Kind::I64);
    v.i_ = x;
    return v;
  }
  static V f64(double x) {
    V v(Kind::F64);
    v.d_ = x;
    return v;
  }
  static V f32(float x) {
    V v(Kind::F32);
    v.f_ = x;
    return v;
  }
  // A bool is stored in u_ as 0 or 1 and written back as u_ != 0.
  static V boolean(bool x) {
    V v(Kind::Bool);
    v.u_ = x;
    return v;
  }

  // Each kind maps to one Serializer call, or to a begin/end pair around its children. Children
  // are written in stored order, so expected output follows the order in which the value was
  // built.
  void write_to(Serializer& s) const {
    switch (kind_) {
      case Kind::Record:
        s.begin_record(name_);
        write_fields(s);
        s.end_record();
        break;
      case Kind::Map:
        s.begin_map();
        write_fields(s);
        s.end_map();
        break;
      case Kind::List:
        s.begin_list();
        for (const auto& item : items_) item.write_to(s);
        s.end_list();
        break;
      case Kind::None: s.write_none(); break;
      case Kind::Some:
        s.begin_some();
        items_[0].write_to(s);
        s.end_some();
        break;
      case Kind::Unit: s.write_unit_variant(variant()); break;
      case Kind::Newtype:
        s.begin_newtype_variant(variant());
        items_[0].write_to(s);
        s.end_newtype_variant();
        break;
      case Kind::StructVariant:
        s.begin_struct_variant(variant());
        write_fields(s);
        s.end_struct_variant();
        break;
      // Text and bytes both read name_, the same member that holds record and variant names.
      case Kind::Text: s.write_text(name_); break;
      case Kind::Bytes: s.write_bytes(output::bytes(name_).data); break;
      case Kind::U64: s.write_u64(u_); break;
      case Kind::I64: s.write_i64(i_); break;
      case Kind::F64: s.write_f64(d_); break;
      case Kind::F32: s.write_f32(f_); break;
      case Kind::Bool: s.write_bool(u_ != 0); break;
    }
  }

 private:
  enum class Kind { Record, Map, List, None, Some, Unit, Newtype, StructVariant, Text, Bytes, U64, I64, F64, F32, Bool };

  explicit V(Kind kind, std::string name = {}, Entries fields = {})
      : kind_(kind), name_(std::move(name)), fields_(std::move(fields)) {}

  Variant variant() const { return {enum_name_, index_, name_}; }

  // Writes each key before its value, the pairing Serializer receives for records, maps and struct
  // variants alike.
  void write_fields(Serializer& s) const {
    for (const auto& [key, value] : fields_) {
      s.key(key);
      value.write_to(s);
    }
  }

  Kind kind_;
  std::string name_;  // record name, variant name, text or bytes
  std::string enum_name_;
  // Meaningful only for the Unit, Newtype and StructVariant kinds.
  std::uint32_t index_ = 0;
  Entries fields_;
  std::vector<V> items_;
  // Used for U64 and Bool; each numeric kind has its own member, so storing a value does no
  // conversion.
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double d_ = 0;
  float f_ = 0;
};

// What a print leaves on standard output, and its error.
struct Printed {
  std::string out;
  std::string error;  // empty on success
};

// Prints like `PrettyPrint::print`, into memory: the item, then one line end on success.
template <typename T>
Printed print_to_string(const T& item, Format format) {
  // Output is collected in a sink, so whatever was written before a throw is still returned in
  // out.
  StringSink sink;
  Printed printed;
  try {
    write_item(sink, format, [&item](Serializer& s) { write(s, item); });
    // The closing line end is added only on success, so a failed print's out stops exactly where
    // the writer stopped.
    sink.text += '\n';
  } catch (const PrintError& e) {
    printed.error = e.what();
  }
  printed.out = std::move(sink.text);
  return printed;
}

}  // namespace r42::sdk::output::testing
