/*
 * Turns parsed `Value` trees into typed results, throwing `Refusal` through `refuse` whenever a
 * value has the wrong shape. A variant is named by a text or an unsigned index, given alone or as
 * the single key of a one-entry map whose value is its content. `tagged` finds that name for
 * `format`, `variant` and `nested`. `Record` matches a map's keys, or a sequence's positions,
 * against a fixed field list once at construction. It then answers field lookups from stored
 * pointers into the given `Value`, so that value must outlive the record.
 */
#include "r42/cli/batch/read.hpp"

#include <algorithm>

#include "r42/base/panic.hpp"

namespace r42::cli::batch {

namespace {

// What names a variant: the value itself when it is a text, else the key of a map of exactly
// one entry, whose value is then the variant's content.
struct Tagged {
  const Value* name;
  const Value* content;
};

// A bare text gives a null content pointer; a map such as {"json": null} gives its key as name and
// its value as content. The key may be an unsigned index, which callers check. Any other value
// gives nullopt.
std::optional<Tagged> tagged(const Value& value) {
  if (value.is_text()) return Tagged{&value, nullptr};
  if (value.is_map() && value.entries().size() == 1) {
    const auto& [key, content] = value.entries().front();
    return Tagged{&key, &content};
  }
  return std::nullopt;
}

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names, std::string_view nothing) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  switch (names.size()) {
    case 0:
      return std::string(nothing);
    case 1:
      return "expected " + quoted(names[0]);
    case 2:
      return "expected " + quoted(names[0]) + " or " + quoted(names[1]);
    default: {
      std::string text = "expected one of ";
      // The separator is skipped only before the first name.
      for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + quoted(names[i]);
      return text;
    }
  }
}

// The first match wins, so a name listed twice resolves to its earlier index.
std::optional<std::size_t> position_of(std::span<const std::string_view> names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

// For index 5, "variant" and count 3 this gives "invalid value: integer `5`, expected variant
// index 0 <= i < 3".
std::string index_out_of_range(std::uint64_t index, std::string_view what, std::size_t count) {
  return "invalid value: integer `" + std::to_string(index) + "`, expected " + std::string(what) + " index 0 <= i < " +
         std::to_string(count);
}

}  // namespace

// Every reader below relies on this throwing, so code after a failed check is never reached.
void refuse(const std::string& message) { throw Refusal(message); }

void refuse_type(const Value& value, std::string_view expected) {
  refuse("invalid type: " + value.describe() + ", expected " + std::string(expected));
}

std::string text(const Value& value) {
  if (!value.is_text()) refuse_type(value, "a string");
  return value.as_text();
}

bool boolean(const Value& value) {
  if (value.kind() != Value::Kind::Bool) refuse_type(value, "a boolean");
  return value.as_bool();
}

// Only the Unsigned kind passes, so a negative integer or a float is refused even when it is
// whole.
std::uint64_t unsigned_integer(const Value& value) {
  if (value.kind() != Value::Kind::Unsigned) refuse_type(value, "u64");
  return value.as_unsigned();
}

// Unlike `variant`, names and indexes are resolved by the output library, and its error text is
// passed on unchanged.
sdk::output::Format format(const Value& value) {
  namespace out = sdk::output;
  auto t = tagged(value);
  if (!t) refuse(out::format_invalid_type(value.describe()));
  const Value& key = *t->name;
  tl::expected<out::Format, std::string> chosen;
  if (key.is_text()) {
    chosen = out::format_from_variant_name(key.as_text());
  } else if (key.kind() == Value::Kind::Unsigned) {
    chosen = out::format_from_variant_index(key.as_unsigned());
  } else {
    refuse(out::format_invalid_type(key.describe()));
  }
  if (!chosen) refuse(chosen.error());
  // A bare text and a one-entry map with a null value both pass; any other content is refused.
  if (t->content && !t->content->is_null()) refuse(out::format_content_error(out::debug_name(*chosen)));
  return *chosen;
}

// A variant given as a bare text has no content, so reading it as a struct variant is refused.
const Value& Variant::value() const {
  if (!content) refuse("invalid type: unit variant, expected struct variant");
  return *content;
}

// A text key yields its position in `names`, and an unsigned key is that position directly; for
// example, 2 with three names picks the third. The content is passed on unchecked for the caller
// to judge.
Variant variant(const Value& value, std::span<const std::string_view> names) {
  auto t = tagged(value);
  if (!t) refuse_type(value, "variant identifier");
  const Value& key = *t->name;
  if (key.is_text()) {
    auto index = position_of(names, key.as_text());
    if (!index) refuse("unknown variant `" + key.as_text() + "`, " + expected_one_of(names, "there are no variants"));
    return Variant{*index, t->content};
  }
  if (key.kind() == Value::Kind::Unsigned) {
    if (key.as_unsigned() >= names.size()) refuse(index_out_of_range(key.as_unsigned(), "variant", names.size()));
    return Variant{static_cast<std::size_t>(key.as_unsigned()), t->content};
  }
  // Keys of any other kind, such as a boolean, are refused.
  refuse_type(key, "variant identifier");
}

// Accepts a bare name or a one-entry map whose value is null.
std::size_t unit_variant(const Value& value, std::span<const std::string_view> names) {
  auto chosen = variant(value, names);
  if (chosen.content && !chosen.content->is_null()) refuse_type(*chosen.content, "unit variant");
  return chosen.index;
}

Record::Record(const Value& value, std::string expecting, std::span<const std::string_view> fields,
               Strictness strictness, Form form)
    : expecting_(std::move(expecting)), fields_(fields.begin(), fields.end()), values_(fields.size(), nullptr) {
  // A sequence fills fields by position and may be shorter than the field list. A missing tail is
  // reported later as an invalid length, not as a missing field.
  if (value.is_seq() && form == Form::MapOrSeq) {
    const auto& items = value.items();
    seq_ = true;
    seq_len_ = items.size();
    if (items.size() > fields_.size()) refuse_length();
    for (std::size_t i = 0; i < items.size(); ++i) values_[i] = &items[i];
    return;
  }
  if (!value.is_map()) refuse_type(value, expecting_);
  for (const auto& [key, field_value] : value.entries()) {
    std::optional<std::size_t> at;
    if (key.is_text()) {
      at = position_of(fields_, key.as_text());
      // Under Lenient, unknown names and out-of-range indexes are skipped rather than refused.
      if (!at && strictness == Strictness::Strict) {
        refuse("unknown field `" + key.as_text() + "`, " + expected_one_of(fields_, "there are no fields"));
      }
    } else if (key.kind() == Value::Kind::Unsigned) {
      if (key.as_unsigned() < fields_.size()) {
        at = static_cast<std::size_t>(key.as_unsigned());
      } else if (strictness == Strictness::Strict) {
        refuse(index_out_of_range(key.as_unsigned(), "field", fields_.size()));
      }
    } else {
      refuse_type(key, "field identifier");
    }
    if (!at) continue;
    // A field given twice is refused, even when one key is its name and the other its index.
    if (values_[*at]) refuse("duplicate field `" + std::string(fields_[*at]) + "`");
    values_[*at] = &field_value;
  }
}

// Entries are lenient and map-only, so extra keys are ignored and a sequence is refused as a wrong
// type.
Record Record::entry(const Value& entry, std::string_view shape, std::initializer_list<std::string_view> keys) {
  return Record(entry, "struct variant CommandsHelper::" + std::string(shape), keys, Strictness::Lenient,
                Form::MapOnly);
}

// For one item against three fields this reads "invalid length 1, expected <expecting> with 3
// elements".
void Record::refuse_length() const {
  refuse("invalid length " + std::to_string(seq_len_) + ", expected " + expecting_ + " with " +
         std::to_string(fields_.size()) + (fields_.size() == 1 ? " element" : " elements"));
}

// A name outside the field list is a programming error, so it panics instead of refusing the
// input.
std::size_t Record::position(std::string_view field) const {
  auto at = position_of(fields_, field);
  if (!at) base::panic("the record " + expecting_ + " has no field " + std::string(field));
  return *at;
}

const Value* Record::find(std::string_view field) const { return values_[position(field)]; }

// `refuse_length` throws, so the missing-field message is reached only for map records.
void Record::missing(std::size_t position) const {
  if (seq_) refuse_length();
  refuse("missing field `" + std::string(fields_[position]) + "`");
}

const Value& Record::present(std::string_view field) const {
  auto at = position(field);
  if (!values_[at]) missing(at);
  return *values_[at];
}

// An absent map field reads as a shared static null, so optional fields need no pointer check. A
// short sequence still refuses.
const Value& Record::present_or_null(std::string_view field) const {
  static const Value null;
  auto at = position(field);
  if (values_[at]) return *values_[at];
  if (seq_) missing(at);
  return null;
}

// Probes without refusing. It gives nullopt unless the map has exactly one entry under `key`, or
// under index 0, whose value names one of `names`. Any key that is neither text nor unsigned ends
// the probe.
std::optional<Variant> nested(const Value& entry, std::string_view key, std::span<const std::string_view> names) {
  if (!entry.is_map()) return std::nullopt;
  const Value* named = nullptr;
  for (const auto& [k, value] : entry.entries()) {
    if (!k.is_text() && k.kind() != Value::Kind::Unsigned) return std::nullopt;
    if (k.is_text() ? k.as_text() == key : k.as_unsigned() == 0) {
      if (named) return std::nullopt;  // written twice
      named = &value;
    }
  }
  if (!named) return std::nullopt;
  auto t = tagged(*named);
  if (!t) return std::nullopt;
  if (t->name->is_text()) {
    auto index = position_of(names, t->name->as_text());
    if (!index) return std::nullopt;
    return Variant{*index, t->content};
  }
  if (t->name->kind() == Value::Kind::Unsigned && t->name->as_unsigned() < names.size()) {
    return Variant{static_cast<std::size_t>(t->name->as_unsigned()), t->content};
  }
  return std::nullopt;
}

// True when a map has a key that `own` lacks but `other` has. An unsigned key counts when its
// index is out of range for `own` but within `other`; for example, index 3 with two own fields and
// five other fields.
bool names_other_field(const Value& record, std::span<const std::string_view> own,
                       std::span<const std::string_view> other) {
  if (!record.is_map()) return false;
  for (const auto& [key, value] : record.entries()) {
    if (key.is_text() ? !position_of(own, key.as_text()) && position_of(other, key.as_text())
                      : key.kind() == Value::Kind::Unsigned && key.as_unsigned() >= own.size() &&
                            key.as_unsigned() < other.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace r42::cli::batch
