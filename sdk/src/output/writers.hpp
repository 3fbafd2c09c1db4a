// The four format writers. Each is a `Serializer` that writes one item into an `OutBuf`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "out_buf.hpp"
#include "r42/sdk/output/value.hpp"

namespace r42::sdk::output::detail {

// Pretty JSON, two spaces per level, no line end after the last bracket.
class JsonWriter final : public Serializer {
 public:
  explicit JsonWriter(OutBuf& out) : out_(out) {}

  void write_bool(bool v) override;
  void write_i64(std::int64_t v) override;
  void write_u64(std::uint64_t v) override;
  void write_f64(double v) override;
  void write_f32(float v) override;
  void write_text(std::string_view v) override;
  void write_bytes(std::span<const std::uint8_t> v) override;
  void write_none() override;
  void begin_some() override {}
  void end_some() override {}
  void begin_record(std::string_view) override { open('{'); }
  void end_record() override { close('}'); }
  void begin_map() override { open('{'); }
  void end_map() override { close('}'); }
  void key(std::string_view name) override;
  void begin_list() override { open('['); }
  void end_list() override { close(']'); }
  void write_unit_variant(const Variant& v) override { write_text(v.name); }
  void begin_newtype_variant(const Variant& v) override;
  void end_newtype_variant() override { close('}'); }
  void begin_struct_variant(const Variant& v) override;
  void end_struct_variant() override;

 private:
  struct Level {
    bool array;
    bool empty = true;
  };

  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent();
  void quoted(std::string_view text);
  template <typename Float>
  void write_float(Float v);

  OutBuf& out_;
  std::vector<Level> levels_;
};

// Block-style YAML as one document without markers, ending with a line end.
class YamlWriter final : public Serializer {
 public:
  explicit YamlWriter(OutBuf& out) : out_(out) {}

  // Ends the document: the last line end.
  void finish();

  void write_bool(bool v) override;
  void write_i64(std::int64_t v) override;
  void write_u64(std::uint64_t v) override;
  void write_f64(double v) override;
  void write_f32(float v) override;
  void write_text(std::string_view v) override;
  void write_bytes(std::span<const std::uint8_t> v) override;
  void write_none() override;
  void begin_some() override {}
  void end_some() override {}
  void begin_record(std::string_view) override { begin_collection(Frame::Mapping); }
  void end_record() override { end_collection(); }
  void begin_map() override { begin_collection(Frame::Mapping); }
  void end_map() override { end_collection(); }
  void key(std::string_view name) override;
  void begin_list() override { begin_collection(Frame::Sequence); }
  void end_list() override { end_collection(); }
  void write_unit_variant(const Variant& v) override;
  void begin_newtype_variant(const Variant& v) override;
  void end_newtype_variant() override {}
  void begin_struct_variant(const Variant& v) override;
  void end_struct_variant() override { end_collection(); }

  enum class Style { Any, Plain, SingleQuoted, DoubleQuoted, Literal };

 private:
  struct Frame {
    enum Kind { Sequence, Mapping } kind;
    std::optional<std::string_view> tag;
    bool started = false;     // the block collection has begun (it has an entry)
    bool in_mapping = false;  // the collection is the value of a mapping key
    int outer_indent = -1;
  };

  void take_tag_for_variant(std::string_view name);
  void node_start();
  void begin_collection(Frame::Kind kind);
  void start_block(Frame& frame);
  void end_collection();
  void scalar(std::string_view text, Style style, bool simple_key = false);
  void write_tag(std::string_view name);

  void put(char c) {
    out_.put(c);
    ++column_;
  }
  void put_text(std::string_view s) {
    out_.write(s);
    column_ += static_cast<int>(s.size());
  }
  void put_break() {
    out_.put('\n');
    column_ = 0;
  }
  void write_indent(int indent);
  void write_indicator(std::string_view indicator, bool need_whitespace, bool is_whitespace, bool is_indention);
  // A line break of the text itself: a line feed as the document's line end, others as they are.
  void write_break(std::string_view line_break);
  void write_plain(std::string_view text);
  void write_single_quoted(std::string_view text, int indent);
  void write_double_quoted(std::string_view text);
  void write_literal(std::string_view text, int indent);

  OutBuf& out_;
  std::vector<Frame> frames_;
  std::optional<std::string_view> tag_;  // the variant name waiting for its node
  int indent_ = -1;
  int column_ = 0;
  bool whitespace_ = true;
  bool indention_ = true;
};

// The style that a text value asks for before the emitter's own checks: single-quoted where a
// plain scalar would read back as null, a boolean or a number (or is a zero followed by decimal
// digits), a literal block where it holds a line feed, any style otherwise.
YamlWriter::Style yaml_requested_style(std::string_view text);

// The raw object notation: records laid out over lines down to the fourth level, lists on one
// line.
class RawWriter final : public Serializer {
 public:
  explicit RawWriter(OutBuf& out) : out_(out) {}

  void write_bool(bool v) override;
  void write_i64(std::int64_t v) override;
  void write_u64(std::uint64_t v) override;
  void write_f64(double v) override;
  void write_f32(float v) override;
  void write_text(std::string_view v) override;
  void write_bytes(std::span<const std::uint8_t> v) override;
  void write_none() override;
  void begin_some() override;
  void end_some() override { close(')'); }
  void begin_record(std::string_view) override;
  void end_record() override { end_fields(')'); }
  void begin_map() override;
  void end_map() override { end_fields('}'); }
  void key(std::string_view name) override;
  void begin_list() override;
  void end_list() override { close(']'); }
  void write_unit_variant(const Variant& v) override;
  void begin_newtype_variant(const Variant& v) override;
  void end_newtype_variant() override { close(')'); }
  void begin_struct_variant(const Variant& v) override;
  void end_struct_variant() override { end_fields(')'); }

 private:
  enum class Kind { Record, Map, List, Wrapper };
  struct Frame {
    Kind kind;
    bool first = true;
  };

  void before_value();
  void open_fields(Kind kind, char bracket);
  void end_fields(char bracket);
  void close(char bracket);
  void quoted(std::string_view text);
  void indent(int levels);

  OutBuf& out_;
  std::vector<Frame> frames_;
  int level_ = 0;
  std::string scratch_;
};

// CSV records over an `OutBuf`: fields, quoting where needed, terminators and the check that
// every record has as many fields as the first.
class CsvOut {
 public:
  explicit CsvOut(OutBuf& out) : out_(out) {}
  void field(std::string_view data);
  void terminator();

 private:
  OutBuf& out_;
  std::size_t fields_written_ = 0;
  std::size_t record_bytes_ = 0;
  std::optional<std::size_t> first_count_;
};

// The header step: writes the field names of the records met at the top and checks the values.
class CsvHeaderWriter final : public Serializer {
 public:
  explicit CsvHeaderWriter(CsvOut& csv) : csv_(csv) {}
  bool wrote_header() const { return state_ == State::EncounteredField; }

  void write_bool(bool v) override;
  void write_i64(std::int64_t v) override;
  void write_u64(std::uint64_t v) override;
  void write_f64(double v) override;
  void write_f32(float v) override;
  void write_text(std::string_view v) override { scalar(v); }
  void write_bytes(std::span<const std::uint8_t>) override { scalar("&[u8]"); }
  void write_none() override { scalar("None"); }
  void begin_some() override;
  void end_some() override { end(); }
  void begin_record(std::string_view name) override { container(name); }
  void end_record() override;
  void begin_map() override;
  void end_map() override { end(); }
  void key(std::string_view name) override;
  void begin_list() override { container("sequence"); }
  void end_list() override { end(); }
  void write_unit_variant(const Variant& v) override;
  void begin_newtype_variant(const Variant& v) override;
  void end_newtype_variant() override { end(); }
  void begin_struct_variant(const Variant& v) override;
  void end_struct_variant() override { end(); }

 private:
  enum class State { Write, ErrorIfWrite, EncounteredField, InField };

  void scalar(std::string_view description);
  void container(std::string_view name);
  void end();

  CsvOut& csv_;
  State state_ = State::Write;
  std::string deferred_;  // the error kept for a record that follows a plain value
  int skip_ = 0;          // depth inside a value whose content is not looked at
};

// The record step: every value of the item becomes a field of one record.
class CsvRecordWriter final : public Serializer {
 public:
  explicit CsvRecordWriter(CsvOut& csv) : csv_(csv) {}

  void write_bool(bool v) override;
  void write_i64(std::int64_t v) override;
  void write_u64(std::uint64_t v) override;
  void write_f64(double v) override;
  void write_f32(float v) override;
  void write_text(std::string_view v) override { csv_.field(v); }
  void write_bytes(std::span<const std::uint8_t> v) override;
  void write_none() override { csv_.field({}); }
  void begin_some() override {}
  void end_some() override {}
  void begin_record(std::string_view) override {}
  void end_record() override {}
  void begin_map() override;
  void end_map() override {}
  void key(std::string_view) override {}
  void begin_list() override {}
  void end_list() override {}
  void write_unit_variant(const Variant& v) override { csv_.field(v.name); }
  void begin_newtype_variant(const Variant&) override {}
  void end_newtype_variant() override {}
  void begin_struct_variant(const Variant& v) override;
  void end_struct_variant() override {}

 private:
  CsvOut& csv_;
};

}  // namespace r42::sdk::output::detail
