// Readers of batch-file entries: the pieces from which every command builds the reader of its
// entry shape (records, variants, scalars, the output format), and the recognition that tries
// the shapes of all commands on one entry.
//
// A reader takes a value of the neutral tree and returns what it read, or throws Refusal. A
// refusal only means that the value is not of the reader's shape: recognition discards it and
// tries the next shape, so its text is never shown to the user. Readers must throw nothing
// else for a value they cannot read.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "r42/cli/batch/value.hpp"
#include "r42/sdk/output/format.hpp"

namespace r42::cli::batch {

class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& message);

// "invalid type: <what value is>, expected <expected>"
[[noreturn]] void refuse_type(const Value& value, std::string_view expected);

// How an argument record treats a key that names none of its fields. Recognition reads every
// entry strictly first, so that an entry is taken as the command whose records name all of
// its keys; only when no command reads it so are such keys passed over.
enum class Strictness : std::uint8_t {
  Strict,   // the record does not read
  Lenient,  // the key is passed over with its value, which is not looked at
};

// --- Scalars ------------------------------------------------------------------------------

// A YAML string: a quoted scalar, or a plain one that is no null, boolean or number.
std::string text(const Value& value);
bool boolean(const Value& value);
// 0 to 2^64-1.
std::uint64_t unsigned_integer(const Value& value);
// `Json`, `Yaml`, `Raw` or `Csv` (case counts), as a bare name or a one-entry map from the name
// or its index 0 to 3 to null.
sdk::output::Format format(const Value& value);

// A value that a text parser of its own reads (HexAccountId, ResourceIdVisitor): a text only,
// which the parser's error refuses.
template <typename Reader>
auto parsed(const Value& value) -> decltype(Reader::read("")) {
  if (!value.is_text()) refuse_type(value, Reader::expecting);
  try {
    return Reader::read(value.as_text());
  } catch (const std::exception& e) {
    refuse(e.what());
  }
}

// A sequence whose every element `read` reads, in order.
template <class Read>
auto list(const Value& value, Read&& read) -> std::vector<std::decay_t<decltype(read(value))>> {
  if (!value.is_seq()) refuse_type(value, "a sequence");
  std::vector<std::decay_t<decltype(read(value))>> out;
  out.reserve(value.items().size());
  for (const Value& item : value.items()) out.push_back(read(item));
  return out;
}

// The reader of a sequence of records that `X::read_batch` reads, each with `strictness`.
template <class X>
auto list_of(Strictness strictness) {
  return [strictness](const Value& value) {
    return list(value, [strictness](const Value& item) { return X::read_batch(item, strictness); });
  };
}

// --- Variants -----------------------------------------------------------------------------

// A variant chosen by its name.
struct Variant {
  std::size_t index = 0;  // the name's position in the reader's list
  // The value written after the name; null pointer for a bare name.
  const Value* content = nullptr;

  // The content of a variant that holds a value; a bare name is refused.
  const Value& value() const;
};

// A text naming a variant, or a map of exactly one entry whose key is a name or the
// variant's position (counted from 0) and whose value is the variant's content. Names match
// exactly, case included.
Variant variant(const Value& value, std::span<const std::string_view> names);

// A variant that holds nothing: its bare name, or a one-entry map from it to null.
std::size_t unit_variant(const Value& value, std::span<const std::string_view> names);

// --- Records ------------------------------------------------------------------------------

// The fields of a record: a map from field names to values, or a sequence of the values in
// field order. In a map, a key is a field name (exact text) or a non-negative integer standing
// for the field at that position; a field named twice, and a key of another kind, refuse the
// record. A key that names no field refuses the record when strict and is passed over when
// lenient.
class Record {
 public:
  enum class Form : std::uint8_t { MapOrSeq, MapOnly };

  // `expecting` names the record in errors: "struct UpdateRoleArgs". The field names must
  // outlive the record.
  Record(const Value& value, std::string expecting, std::initializer_list<std::string_view> fields,
         Strictness strictness, Form form = Form::MapOrSeq)
      : Record(value, std::move(expecting), std::span<const std::string_view>(fields.begin(), fields.size()),
               strictness, form) {}
  Record(const Value& value, std::string expecting, std::span<const std::string_view> fields, Strictness strictness,
         Form form = Form::MapOrSeq);

  // An entry of the file read as a command's shape: a map (a sequence does not read) whose
  // keys other than `keys` are always passed over. `shape` is the command's name ("Get"): it
  // names itself "struct variant CommandsHelper::Get".
  static Record entry(const Value& entry, std::string_view shape, std::initializer_list<std::string_view> keys);

  // A record refers to the value it reads, which must outlive it.
  Record(Value&&, std::string, std::initializer_list<std::string_view>, Strictness, Form = Form::MapOrSeq) = delete;
  Record(Value&&, std::string, std::span<const std::string_view>, Strictness, Form = Form::MapOrSeq) = delete;
  static Record entry(Value&&, std::string_view, std::initializer_list<std::string_view>) = delete;

  // The value written for `field`; null pointer when absent.
  const Value* find(std::string_view field) const;

  // A field that must be written.
  const Value& required(std::string_view field) const { return present(field); }
  template <class Read>
  auto required(std::string_view field, Read&& read) const {
    return read(present(field));
  }

  // A field that may be left out or written as null, both meaning none. In the sequence form
  // its element must still be there.
  template <class Read>
  auto optional(std::string_view field, Read&& read) const
      -> std::optional<std::decay_t<decltype(read(std::declval<const Value&>()))>> {
    const Value& v = present_or_null(field);
    if (v.is_null()) return std::nullopt;
    return read(v);
  }

  // A field that may be left out, also at the end of the sequence form, and then takes
  // `fallback`.
  template <class Read, class T>
  T or_default(std::string_view field, Read&& read, T fallback) const {
    const Value* v = find(field);
    return v ? T(read(*v)) : std::move(fallback);
  }

 private:
  std::size_t position(std::string_view field) const;
  const Value& present(std::string_view field) const;
  const Value& present_or_null(std::string_view field) const;
  [[noreturn]] void missing(std::size_t position) const;
  // "invalid length 2, expected struct X with 1 element" for the sequence form.
  [[noreturn]] void refuse_length() const;

  std::string expecting_;
  std::vector<std::string_view> fields_;
  std::vector<const Value*> values_;  // per field; null pointer when absent
  bool seq_ = false;
  std::size_t seq_len_ = 0;
};

// --- Recognition --------------------------------------------------------------------------

// The nested command that `entry` names under `key` (or the key's position 0), as a command
// reading the entry with Record::entry and `variant` finds it among `names`; none where that
// reading refuses the entry. Refuses nothing itself.
std::optional<Variant> nested(const Value& entry, std::string_view key, std::span<const std::string_view> names);

// The fields of the record of the kind in `kinds` (a table of a command's nested commands, whose
// rows have a `batch_name` and `batch_fields`) that the batch name `name` chooses; none when no
// kind has that name.
template <class Kinds>
std::span<const std::string_view> fields_named(const Kinds& kinds, std::string_view name) {
  for (const auto& kind : kinds) {
    if (kind.batch_name == name) return kind.batch_fields;
  }
  return {};
}

// Whether the map `record` holds a key that names a field of `other` and none of `own`: the
// name of one of `other`'s fields that `own` lacks, or a position that `other` has and `own`
// has not. Anything but a map holds no keys.
bool names_other_field(const Value& record, std::span<const std::string_view> own,
                       std::span<const std::string_view> other);

// One command's entry shape.
template <class T>
struct Shape {
  T (*read)(const Value& entry, Strictness strictness);
  // A key that every map entry of the shape holds, by its name or by its position among the
  // shape's keys. Entries without it are not offered to `read`, which would only refuse them:
  // most entries are refused by most shapes, and a refusal costs an exception.
  std::string_view key;
  std::size_t position = 0;
  // Whether the shape also reads a sequence.
  bool sequence = false;
  // Whether only the key's name counts, not its position: a shape whose entries destroy data
  // is taken only where the entry says so in words.
  bool named_only = false;
  // Entries that the shape leaves to another command although it could read them (leniently);
  // they are never offered to `read`. Null: none.
  bool (*leaves)(const Value& entry) = nullptr;
};

// Whether `entry` may be of the shape: a map holding the shape's key, or a sequence where the
// shape reads one.
template <class T>
bool may_be(const Shape<T>& shape, const Value& entry) {
  if (entry.is_seq()) return shape.sequence;
  if (!entry.is_map()) return false;
  for (const auto& [key, value] : entry.entries()) {
    if (key.is_text() ? key.as_text() == shape.key
                      : !shape.named_only && key.kind() == Value::Kind::Unsigned && key.as_unsigned() == shape.position) {
      return true;
    }
  }
  return false;
}

// The first shape, in the given order, that reads the entry strictly; failing that, the first
// that reads it leniently; none when no shape reads it.
template <class T>
std::optional<T> recognise(const Value& entry, std::span<const Shape<T>> shapes) {
  for (auto strictness : {Strictness::Strict, Strictness::Lenient}) {
    for (const Shape<T>& shape : shapes) {
      if (!may_be(shape, entry) || (shape.leaves && shape.leaves(entry))) continue;
      try {
        return shape.read(entry, strictness);
      } catch (const Refusal&) {
        // Not this command.
      }
    }
  }
  return std::nullopt;
}

}  // namespace r42::cli::batch
