// The value model of printed output. Every printable type describes itself once, as events on a
// `Serializer`; the json, yaml, raw and csv writers are the serializers. No type formats
// itself per output format.
//
// How a type takes part (pick the first that fits):
//
//   * A record: a static `record_name` and a `describe(Fields&) const` that hands over its
//     fields in declaration order. A field that the record leaves out is simply not described.
//
//       struct Issuance {
//         static constexpr std::string_view record_name = "Issuance";
//         std::uint64_t balance = 0;
//         std::optional<std::string> note;
//         void describe(output::Fields& f) const {
//           f.field("balance", balance);
//           if (note) f.field("note", *note);
//         }
//       };
//
//   * Any other shape (enumerations, maps, values printed through a text form of their own):
//     a member `void write_to(output::Serializer&) const`, using the helpers below
//     (`write_unit_variant`, `write_newtype_variant`, `write_struct_variant`, `write_map`).
//
//   * A type that cannot carry a member (a generated protocol message, an enum class): a free
//     function `void write_to(output::Serializer&, const T&)`, found by argument-dependent lookup
//     in the type's own namespace or in `r42::sdk::output`, declared before the first print of
//     that type.
//
// Built-in mappings: bool; signed and unsigned integers of any width; double and float; text
// (anything convertible to std::string_view); `Bytes` for byte strings; std::optional for
// optional values; any other range (std::vector, std::span, protobuf repeated fields) as a
// list. A std::vector<std::uint8_t> is therefore a list of numbers, not a byte string.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace r42::sdk::output {

// One variant of an enumeration: the enumeration's name, the variant's index and name.
struct Variant {
  std::string_view enum_name;
  std::uint32_t index = 0;
  std::string_view name;
};

// A byte string (as opposed to a list of numbers).
struct Bytes {
  std::span<const std::uint8_t> data;
};

inline Bytes bytes(std::string_view raw) {
  return Bytes{{reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}};
}
inline Bytes bytes(std::span<const std::uint8_t> raw) { return Bytes{raw}; }

// The events of one value. Containers are bracketed by begin/end calls; inside a record, a
// struct variant or a map every value is preceded by `key`. A writer that cannot write a value
// throws `WriteError`.
class Serializer {
 public:
  virtual ~Serializer() = default;

  virtual void write_bool(bool v) = 0;
  virtual void write_i64(std::int64_t v) = 0;
  virtual void write_u64(std::uint64_t v) = 0;
  virtual void write_f64(double v) = 0;
  virtual void write_f32(float v) = 0;
  virtual void write_text(std::string_view v) = 0;
  virtual void write_bytes(std::span<const std::uint8_t> v) = 0;

  virtual void write_none() = 0;
  virtual void begin_some() = 0;
  virtual void end_some() = 0;

  virtual void begin_record(std::string_view name) = 0;
  virtual void end_record() = 0;
  virtual void begin_map() = 0;
  virtual void end_map() = 0;
  // Names the value that follows: a field of a record or struct variant, or a map key.
  virtual void key(std::string_view name) = 0;

  virtual void begin_list() = 0;
  virtual void end_list() = 0;

  // A plain variant.
  virtual void write_unit_variant(const Variant& v) = 0;
  // A variant holding one value: begin, the value, end.
  virtual void begin_newtype_variant(const Variant& v) = 0;
  virtual void end_newtype_variant() = 0;
  // A variant with named fields: begin, key/value pairs, end.
  virtual void begin_struct_variant(const Variant& v) = 0;
  virtual void end_struct_variant() = 0;
};

template <typename T>
void write(Serializer& s, const T& value);

// The field list of a record, a struct variant or a map.
class Fields {
 public:
  explicit Fields(Serializer& s) : s_(s) {}

  template <typename T>
  Fields& field(std::string_view key, const T& value) {
    s_.key(key);
    write(s_, value);
    return *this;
  }

  // For a field written with explicit events: names it and returns the serializer.
  Serializer& key(std::string_view key) {
    s_.key(key);
    return s_;
  }

  Serializer& serializer() { return s_; }

 private:
  Serializer& s_;
};

template <typename T>
concept Record = requires(const T& v, Fields& f) {
  { T::record_name } -> std::convertible_to<std::string_view>;
  v.describe(f);
};

template <typename T>
concept SelfWriting = requires(const T& v, Serializer& s) { v.write_to(s); };

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <typename T>
void write(Serializer& s, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    s.write_bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    s.write_i64(value);
  } else if constexpr (std::is_integral_v<T>) {
    s.write_u64(value);
  } else if constexpr (std::is_same_v<T, double>) {
    s.write_f64(value);
  } else if constexpr (std::is_same_v<T, float>) {
    s.write_f32(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    s.write_text(std::string_view(value));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    s.write_bytes(value.data);
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) {
      s.write_none();
    } else {
      s.begin_some();
      write(s, *value);
      s.end_some();
    }
  } else if constexpr (Record<T>) {
    s.begin_record(T::record_name);
    Fields fields(s);
    value.describe(fields);
    s.end_record();
  } else if constexpr (SelfWriting<T>) {
    value.write_to(s);
  } else if constexpr (std::ranges::input_range<T>) {
    s.begin_list();
    for (const auto& element : value) write(s, element);
    s.end_list();
  } else {
    write_to(s, value);  // found by argument-dependent lookup in this namespace
  }
}

inline void write_unit_variant(Serializer& s, const Variant& v) { s.write_unit_variant(v); }

template <typename T>
void write_newtype_variant(Serializer& s, const Variant& v, const T& value) {
  s.begin_newtype_variant(v);
  write(s, value);
  s.end_newtype_variant();
}

// `describe` is called with the variant's `Fields`.
template <typename F>
void write_struct_variant(Serializer& s, const Variant& v, F&& describe) {
  s.begin_struct_variant(v);
  Fields fields(s);
  describe(fields);
  s.end_struct_variant();
}

// A map of named entries; `describe` hands them over through `Fields::field`.
template <typename F>
void write_map(Serializer& s, F&& describe) {
  s.begin_map();
  Fields fields(s);
  describe(fields);
  s.end_map();
}

}  // namespace r42::sdk::output
