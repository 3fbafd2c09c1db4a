/*
 * Serializes values as CSV in two steps that share one CsvOut. The header step walks a value and
 * writes each struct key as a column name. It rejects scalars that stand outside a struct and
 * nested containers inside a field. The record step writes every scalar as a field. CsvOut quotes
 * fields where needed, checks that every record has as many fields as the first one, and ends each
 * record with a newline.
 */
#include <cmath>
#include <string>

#include "writers.hpp"

namespace r42::sdk::output::detail {

namespace {

WriteError serialize_error(std::string_view message) { return WriteError("CSV write error: " + std::string(message)); }

WriteError map_error() { return serialize_error("serializing maps is not supported"); }
WriteError struct_variant_error() { return serialize_error("serializing enum struct variants is not supported"); }

std::string scalar_outside_struct(std::string_view description) {
  return "CSV write error: cannot serialize " + std::string(description) +
         " scalar outside struct when writing headers from structs";
}

std::string variant_description(const Variant& v, bool holds_value) {
  std::string text(v.enum_name);
  text += "::";
  text += v.name;
  if (holds_value) text += "(_)";
  return text;
}

// A 32-byte buffer holds any 64-bit integer, since that takes at most 20 digits and a sign, so
// to_chars cannot run out of room.
template <typename Int>
std::string_view int_text(Int v, std::span<char, 32> buf) {
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return {buf.data(), static_cast<std::size_t>(r.ptr - buf.data())};
}

// The field text of a float: the shortest text, or NaN, inf and -inf.
template <typename Float>
std::string_view float_field(Float v, std::span<char, 32> buf) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return shortest_text(v, buf);
}

// How a float describes itself in a header error: positional, without a forced fraction.
template <typename Float>
std::string float_description(Float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Positional text does not use an exponent, so a large double can run to hundreds of digits;
  // this buffer is sized for that.
  char buf[400];
  return std::string(positional_text(v, buf).text);
}

}  // namespace

// ---- records ----

void CsvOut::field(std::string_view data) {
  if (fields_written_ > 0) {
    out_.put(',');
    ++record_bytes_;
  }
  // A field is quoted only when it holds a comma, quote, CR or LF. For example, a"b is written as
  // "a""b".
  bool quote = data.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out_.write(data);
    record_bytes_ += data.size();
  } else {
    out_.put('"');
    std::size_t start = 0;
    // Each quote is written once with the slice that ends at it, then once more on its own, which
    // doubles it.
    for (std::size_t q = data.find('"'); q != std::string_view::npos; q = data.find('"', q + 1)) {
      out_.write(data.substr(start, q + 1 - start));
      out_.put('"');
      start = q + 1;
    }
    out_.write(data.substr(start));
    out_.put('"');
    // This count leaves out the doubled quotes, but terminator only checks whether it is zero.
    record_bytes_ += data.size() + 2;
  }
  ++fields_written_;
}

void CsvOut::terminator() {
  // The first record fixes the field count, and every later record must match it.
  if (!first_count_) {
    first_count_ = fields_written_;
  } else if (*first_count_ != fields_written_) {
    throw WriteError("CSV error: found record with " + std::to_string(fields_written_) +
                     " fields, but the previous record has " + std::to_string(*first_count_) + " fields");
  }
  // A record without any bytes would read back as no record at all.
  if (record_bytes_ == 0) out_.write("\"\"");
  out_.put('\n');
  fields_written_ = 0;
  record_bytes_ = 0;
}

// ---- header step ----

void CsvHeaderWriter::scalar(std::string_view description) {
  if (skip_ > 0) return;
  // In Write, no key has been seen yet, so the error is held back and raised only if a key
  // follows. After a field has been seen, a bare scalar fails at once. In InField, the scalar is
  // the field's value and is accepted.
  switch (state_) {
    case State::Write:
      state_ = State::ErrorIfWrite;
      deferred_ = scalar_outside_struct(description);
      break;
    // This case throws, so it never falls through into the next one.
    case State::EncounteredField: throw WriteError(scalar_outside_struct(description));
    case State::ErrorIfWrite:
    case State::InField: break;
  }
}

void CsvHeaderWriter::container(std::string_view name) {
  if (skip_ > 0) {
    ++skip_;
    return;
  }
  if (state_ == State::InField) {
    throw serialize_error("cannot serialize " + std::string(name) +
                          " container inside struct when writing headers from structs");
  }
}

void CsvHeaderWriter::end() {
  // skip_ counts the open levels inside a skipped value. Its matching end brings it back to zero.
  if (skip_ > 0) --skip_;
}

void CsvHeaderWriter::key(std::string_view name) {
  if (skip_ > 0) return;
  State old = state_;
  // The state moves to EncounteredField before the throw or write, so a failure still leaves it
  // past Write.
  state_ = State::EncounteredField;
  if (old == State::ErrorIfWrite) throw WriteError(deferred_);
  csv_.field(name);
  state_ = State::InField;
}

void CsvHeaderWriter::end_record() {
  if (skip_ > 0) {
    --skip_;
    return;
  }
  // Closing a struct means a later scalar falls outside any field.
  if (state_ == State::InField) state_ = State::EncounteredField;
}

void CsvHeaderWriter::begin_some() {
  if (skip_ > 0) {
    ++skip_;
    return;
  }
  // Only the Some marker is checked as a scalar. Setting skip_ to 1 makes every call ignore the
  // inner value until its closing end.
  scalar("Some(_)");
  skip_ = 1;
}

void CsvHeaderWriter::begin_newtype_variant(const Variant& v) {
  if (skip_ > 0) {
    ++skip_;
    return;
  }
  scalar(variant_description(v, true));
  skip_ = 1;
}

void CsvHeaderWriter::write_unit_variant(const Variant& v) {
  if (skip_ == 0) scalar(variant_description(v, false));
}

void CsvHeaderWriter::begin_map() {
  if (skip_ > 0) {
    ++skip_;
    return;
  }
  throw map_error();
}

void CsvHeaderWriter::begin_struct_variant(const Variant&) {
  if (skip_ > 0) {
    ++skip_;
    return;
  }
  throw struct_variant_error();
}

void CsvHeaderWriter::write_bool(bool v) { scalar(v ? "true" : "false"); }

// scalar itself returns at once when skip_ is above zero, so no check is needed here.
void CsvHeaderWriter::write_i64(std::int64_t v) {
  char buf[32];
  scalar(int_text(v, buf));
}

void CsvHeaderWriter::write_u64(std::uint64_t v) {
  char buf[32];
  scalar(int_text(v, buf));
}

void CsvHeaderWriter::write_f64(double v) {
  if (skip_ == 0) scalar(float_description(v));
}

void CsvHeaderWriter::write_f32(float v) {
  if (skip_ == 0) scalar(float_description(v));
}

// ---- record step ----

void CsvRecordWriter::write_bool(bool v) { csv_.field(v ? "true" : "false"); }

void CsvRecordWriter::write_i64(std::int64_t v) {
  char buf[32];
  csv_.field(int_text(v, buf));
}

void CsvRecordWriter::write_u64(std::uint64_t v) {
  char buf[32];
  csv_.field(int_text(v, buf));
}

void CsvRecordWriter::write_f64(double v) {
  char buf[32];
  csv_.field(float_field(v, buf));
}

void CsvRecordWriter::write_f32(float v) {
  char buf[32];
  csv_.field(float_field(v, buf));
}

// Bytes are written as they are, with no check that they form valid UTF-8.
void CsvRecordWriter::write_bytes(std::span<const std::uint8_t> v) {
  csv_.field({reinterpret_cast<const char*>(v.data()), v.size()});
}

void CsvRecordWriter::begin_map() { throw map_error(); }

void CsvRecordWriter::begin_struct_variant(const Variant&) { throw struct_variant_error(); }

}  // namespace r42::sdk::output::detail
