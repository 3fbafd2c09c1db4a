// The strict decoder. One pass over the input, driven by a table per message type, checks
// every key, wire type, length, nesting level and text field and produces the exact error
// (with its path of message and field names) for the first fault. Only input that passes is
// handed to the generated parser, which then cannot fail; unknown fields that the input
// carried are dropped afterwards.
//
// Nested messages are read the way the wire format is read field by field: a field inside a
// nested message may run past the nested message's own length, as long as the input holds the
// bytes. The loop then sees that the message did not end where its length said and reports
// "delimited length exceeded"; only running past the end of the whole input is a "buffer
// underflow".
#include "r42/protos/decode.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "r42/base/panic.hpp"

namespace r42::protos {

namespace gp = google::protobuf;

DecodeError::DecodeError(std::string description, std::vector<Frame> path)
    : description_(std::move(description)), path_(std::move(path)) {
  render();
}

void DecodeError::push(std::string message, std::string field) {
  path_.push_back({std::move(message), std::move(field)});
  render();
}

void DecodeError::render() {
  text_ = "failed to decode Protobuf message: ";
  for (const auto& frame : path_) {
    text_ += frame.message;
    text_ += '.';
    text_ += frame.field;
    text_ += ": ";
  }
  text_ += description_;
}

void silence_protobuf_logging() {
  static const bool silenced = [] {
    gp::SetLogHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

namespace {
// Also before the first decode or encode: from the start of any program that decodes.
[[maybe_unused]] const bool silenced_at_start = (silence_protobuf_logging(), true);
}  // namespace

namespace detail {

namespace {

// Messages may nest this many levels below the message being decoded.
constexpr int kRecursionLimit = 100;
// Field numbers below this are looked up in a dense array, larger ones by binary search.
constexpr std::uint32_t kDenseLimit = 1024;

enum class Kind : std::uint8_t { Unknown, Varint, Fixed64, Fixed32, String, Bytes, Message };

constexpr const char* kWireTypeNames[] = {"Varint",     "SixtyFourBit", "LengthDelimited",
                                          "StartGroup", "EndGroup",     "ThirtyTwoBit"};

unsigned wire_type_of(Kind kind) {
  switch (kind) {
    case Kind::Varint: return 0;
    case Kind::Fixed64: return 1;
    case Kind::Fixed32: return 5;
    default: return 2;
  }
}

}  // namespace

// 16 bytes, so that a message's entries share few cache lines.
struct FieldEntry {
  const MessageTable* sub = nullptr;  // message fields and map entries
  Kind kind = Kind::Unknown;
  std::uint8_t wire_type = 0xFF;  // the wire type the field arrives with (none for unknown)
  bool packable = false;          // repeated scalar: also accepted packed
  bool closed_enum = false;       // proto2 enum: the generated parser keeps unnamed values aside
  std::int32_t index = -1;        // the field's index in its message's descriptor
};

struct MessageTable {
  const gp::Descriptor* descriptor = nullptr;
  bool map_entry = false;  // a map entry adds no pair of its own to error paths
  std::uint32_t dense_size = 0;
  std::vector<FieldEntry> dense;
  std::vector<std::pair<std::uint32_t, FieldEntry>> sparse;

  const FieldEntry& find(std::uint32_t number) const {
    static const FieldEntry unknown;
    if (number < dense_size) return dense[number];
    auto it = std::lower_bound(sparse.begin(), sparse.end(), number,
                               [](const auto& e, std::uint32_t n) { return e.first < n; });
    return it != sparse.end() && it->first == number ? it->second : unknown;
  }
};

namespace {

Kind kind_of(const gp::FieldDescriptor& field) {
  using T = gp::FieldDescriptor;
  switch (field.type()) {
    case T::TYPE_DOUBLE:
    case T::TYPE_FIXED64:
    case T::TYPE_SFIXED64:
      return Kind::Fixed64;
    case T::TYPE_FLOAT:
    case T::TYPE_FIXED32:
    case T::TYPE_SFIXED32:
      return Kind::Fixed32;
    case T::TYPE_INT64:
    case T::TYPE_UINT64:
    case T::TYPE_INT32:
    case T::TYPE_UINT32:
    case T::TYPE_SINT32:
    case T::TYPE_SINT64:
    case T::TYPE_BOOL:
    case T::TYPE_ENUM:
      return Kind::Varint;
    case T::TYPE_STRING:
      return Kind::String;
    case T::TYPE_BYTES:
      return Kind::Bytes;
    case T::TYPE_MESSAGE:
      return Kind::Message;
    case T::TYPE_GROUP:  // the schema has no group fields; skipped like unknown ones
      return Kind::Unknown;
  }
  return Kind::Unknown;
}

using TableMap = std::unordered_map<const gp::Descriptor*, std::unique_ptr<MessageTable>>;

// Builds the table of `descriptor` and of every message type it reaches. Tables are created
// before their fields are filled, so recursive types point at themselves.
MessageTable* build_table(const gp::Descriptor* descriptor, TableMap& tables) {
  auto& slot = tables[descriptor];
  if (slot) return slot.get();
  slot = std::make_unique<MessageTable>();
  MessageTable* table = slot.get();
  table->descriptor = descriptor;
  table->map_entry = descriptor->options().map_entry();

  std::uint32_t dense_size = 0;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    auto number = static_cast<std::uint32_t>(descriptor->field(i)->number());
    if (number < kDenseLimit) dense_size = std::max(dense_size, number + 1);
  }
  table->dense.resize(dense_size);
  table->dense_size = dense_size;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const gp::FieldDescriptor& field = *descriptor->field(i);
    FieldEntry entry;
    entry.kind = kind_of(field);
    if (entry.kind != Kind::Unknown) entry.wire_type = static_cast<std::uint8_t>(wire_type_of(entry.kind));
    entry.packable = field.is_repeated() && (entry.kind == Kind::Varint ||
                                             entry.kind == Kind::Fixed32 ||
                                             entry.kind == Kind::Fixed64);
    entry.closed_enum = field.type() == gp::FieldDescriptor::TYPE_ENUM &&
                        field.enum_type()->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO2;
    entry.index = i;
    if (entry.kind == Kind::Message) entry.sub = build_table(field.message_type(), tables);
    auto number = static_cast<std::uint32_t>(field.number());
    if (number < kDenseLimit) {
      table->dense[number] = entry;
    } else {
      table->sparse.emplace_back(number, entry);
    }
  }
  std::sort(table->sparse.begin(), table->sparse.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return table;
}

std::shared_mutex& tables_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

TableMap& all_tables() {
  static TableMap tables;
  return tables;
}

inline bool read_varint_slow(const std::uint8_t*& p, const std::uint8_t* end,
                             std::uint64_t& out) {
  std::uint64_t value = 0;
  const std::uint8_t* q = p;
  for (int i = 0; i < 10; ++i) {
    if (q == end) return false;
    std::uint8_t byte = *q++;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      // The tenth byte holds only the 64th bit.
      if (i == 9 && byte > 1) return false;
      out = value;
      p = q;
      return true;
    }
  }
  return false;
}

inline bool read_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out) {
  if (p < end && *p < 0x80) {
    out = *p++;
    return true;
  }
  return read_varint_slow(p, end, out);
}

bool valid_utf8(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  if (i == n) return true;
  // Everything before i is ASCII, so i starts a character.
  return gp::internal::IsStructurallyValidUTF8(reinterpret_cast<const char*>(s + i),
                                               static_cast<int>(n - i));
}

// Keys and lengths longer than this many bytes are valid varints, but the generated parser
// refuses them; such input is rewritten with minimal varints before it is parsed.
constexpr std::ptrdiff_t kLongestParsedPrefix = 5;

class Validator {
 public:
  explicit Validator(std::string_view bytes)
      : p_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

  bool run(const MessageTable& table) { return fields(table, end_, kRecursionLimit); }

  DecodeError error() && { return DecodeError(std::move(description_), std::move(path_)); }

  bool saw_unknown() const { return saw_unknown_; }
  bool needs_rewrite() const { return needs_rewrite_; }
  bool needs_discard() const { return saw_unknown_ || closed_enum_; }

 private:
  bool fail(std::string description) {
    description_ = std::move(description);
    return false;
  }

  // The loop over the fields of one message, up to `limit`. The common cases (one-byte keys
  // and lengths, a field with its own wire type) are handled inline.
  bool fields(const MessageTable& table, const std::uint8_t* limit, int budget) {
    while (p_ < limit) {
      std::uint32_t number;
      unsigned wire_type;
      if (*p_ < 0x80) [[likely]] {
        number = *p_ >> 3;
        wire_type = *p_ & 7;
        if (number == 0 || wire_type > 5) [[unlikely]] return key(number, wire_type);
        ++p_;
      } else if (!key(number, wire_type)) {
        return false;
      }
      const FieldEntry& field = table.find(number);
      if (wire_type == field.wire_type) [[likely]] {
        if (scalar_or_nested(field, budget)) continue;
      } else if (field.kind == Kind::Unknown) {
        saw_unknown_ = true;
        if (skip(wire_type, number, budget)) continue;
        return false;
      } else if (wire_type == 2 && field.packable) {
        if (packed(field)) continue;
      } else {
        fail(std::string("invalid wire type: ") + kWireTypeNames[wire_type] + " (expected " +
             kWireTypeNames[field.wire_type] + ")");
      }
      if (!table.map_entry) {
        // A member of a one-of is named by its one-of.
        const gp::FieldDescriptor& f = *table.descriptor->field(field.index);
        const gp::OneofDescriptor* oneof = f.real_containing_oneof();
        path_.push_back({table.descriptor->name(), oneof ? oneof->name() : f.name()});
      }
      return false;
    }
    return p_ == limit || fail("delimited length exceeded");
  }

  // A known field that arrived with its own wire type.
  bool scalar_or_nested(const FieldEntry& field, int budget) {
    switch (field.kind) {
      case Kind::Varint:
        if (field.closed_enum) closed_enum_ = true;
        if (p_ < end_ && *p_ < 0x80) [[likely]] {
          ++p_;
          return true;
        }
        return varint();
      case Kind::Fixed64:
        return advance(8);
      case Kind::Fixed32:
        return advance(4);
      case Kind::String: {
        std::uint64_t len;
        if (!length(len)) return false;
        const std::uint8_t* text = p_;
        p_ += len;
        return valid_utf8(text, len) || fail("invalid string value: data is not UTF-8 encoded");
      }
      case Kind::Bytes: {
        std::uint64_t len;
        if (!length(len)) return false;
        p_ += len;
        return true;
      }
      case Kind::Message: {
        if (budget == 0) return fail("recursion limit reached");
        std::uint64_t len;
        if (!length(len)) return false;
        return fields(*field.sub, p_ + len, budget - 1);
      }
      case Kind::Unknown:
        break;
    }
    return false;
  }

  bool key(std::uint32_t& number, unsigned& wire_type) {
    const std::uint8_t* start = p_;
    std::uint64_t value;
    if (!read_varint(p_, end_, value)) return fail("invalid varint");
    if (p_ - start > kLongestParsedPrefix) needs_rewrite_ = true;
    if (value > 0xFFFFFFFFULL) return fail("invalid key value: " + std::to_string(value));
    wire_type = static_cast<unsigned>(value & 7);
    if (wire_type > 5) return fail("invalid wire type value: " + std::to_string(wire_type));
    number = static_cast<std::uint32_t>(value >> 3);
    if (number == 0) return fail("invalid tag value: 0");
    return true;
  }

  // Reads a length prefix that the input can satisfy.
  bool length(std::uint64_t& len) {
    const std::uint8_t* start = p_;
    if (p_ < end_ && *p_ < 0x80) [[likely]] {
      len = *p_++;
    } else if (!read_varint_slow(p_, end_, len)) {
      return fail("invalid varint");
    }
    if (p_ - start > kLongestParsedPrefix) needs_rewrite_ = true;
    if (len > static_cast<std::uint64_t>(end_ - p_)) return fail("buffer underflow");
    return true;
  }

  // Skips a varint: up to ten bytes, the tenth holding only the 64th bit.
  bool varint() {
    const std::uint8_t* q = p_;
    const std::uint8_t* stop = end_ - q > 10 ? q + 10 : end_;
    while (q < stop) {
      if (*q++ < 0x80) {
        if (q - p_ == 10 && q[-1] > 1) break;
        p_ = q;
        return true;
      }
    }
    return fail("invalid varint");
  }

  bool advance(std::ptrdiff_t n) {
    if (end_ - p_ < n) return fail("buffer underflow");
    p_ += n;
    return true;
  }

  bool packed(const FieldEntry& field) {
    std::uint64_t len;
    if (!length(len)) return false;
    const std::uint8_t* limit = p_ + len;
    if (field.closed_enum) closed_enum_ = true;
    switch (field.kind) {
      case Kind::Varint:
        while (p_ < limit) {
          if (!varint()) return false;
        }
        break;
      case Kind::Fixed64:
      case Kind::Fixed32: {
        std::ptrdiff_t width = field.kind == Kind::Fixed64 ? 8 : 4;
        while (p_ < limit) {
          if (!advance(width)) return false;
        }
        break;
      }
      default:
        break;
    }
    return p_ == limit || fail("delimited length exceeded");
  }

  // Skips an unknown field. A group counts as a nesting level, like a message.
  bool skip(unsigned wire_type, std::uint32_t number, int budget) {
    switch (wire_type) {
      case 0:
        return varint();
      case 1:
        return advance(8);
      case 5:
        return advance(4);
      case 2: {
        std::uint64_t len;
        if (!length(len)) return false;
        p_ += len;
        return true;
      }
      case 3:
        if (budget == 0) return fail("recursion limit reached");
        for (;;) {
          std::uint32_t inner_number;
          unsigned inner_type;
          if (!key(inner_number, inner_type)) return false;
          if (inner_type == 4) {
            return inner_number == number || fail("unexpected end group tag");
          }
          if (!skip(inner_type, inner_number, budget - 1)) return false;
        }
      default:
        return fail("unexpected end group tag");
    }
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool saw_unknown_ = false;
  bool needs_rewrite_ = false;
  bool closed_enum_ = false;
  std::string description_;
  std::vector<DecodeError::Frame> path_;
};

// Re-writes checked input with minimal keys and lengths and without its unknown fields.
class Rewriter {
 public:
  explicit Rewriter(std::string_view bytes)
      : p_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

  std::string run(const MessageTable& table) {
    std::string out;
    message(table, end_, out);
    return out;
  }

 private:
  std::uint64_t varint() {
    std::uint64_t v = 0;
    if (!read_varint(p_, end_, v)) base::panic("rewriting a checked message failed");
    return v;
  }

  static void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
      out += static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    out += static_cast<char>(v);
  }

  void copy(std::string& out, const std::uint8_t* from, std::size_t n) {
    out.append(reinterpret_cast<const char*>(from), n);
  }

  void message(const MessageTable& table, const std::uint8_t* limit, std::string& out) {
    while (p_ < limit) {
      std::uint64_t key = varint();
      auto number = static_cast<std::uint32_t>(key >> 3);
      auto wire_type = static_cast<unsigned>(key & 7);
      const FieldEntry& field = table.find(number);
      if (field.kind == Kind::Unknown) {
        skip(wire_type, number);
        continue;
      }
      put_varint(out, key);
      switch (wire_type) {
        case 0: {
          const std::uint8_t* start = p_;
          varint();
          copy(out, start, static_cast<std::size_t>(p_ - start));
          break;
        }
        case 1:
        case 5: {
          std::size_t width = wire_type == 1 ? 8 : 4;
          copy(out, p_, width);
          p_ += width;
          break;
        }
        default: {
          std::uint64_t len = varint();
          if (field.kind == Kind::Message) {
            std::string inner;
            message(*field.sub, p_ + len, inner);
            put_varint(out, inner.size());
            out += inner;
          } else {
            put_varint(out, len);
            copy(out, p_, len);
            p_ += len;
          }
        }
      }
    }
  }

  void skip(unsigned wire_type, std::uint32_t number) {
    switch (wire_type) {
      case 0: varint(); return;
      case 1: p_ += 8; return;
      case 5: p_ += 4; return;
      case 2: p_ += varint(); return;
      case 3:
        for (;;) {
          std::uint64_t key = varint();
          if ((key & 7) == 4) return;
          skip(static_cast<unsigned>(key & 7), static_cast<std::uint32_t>(key >> 3));
        }
      default: return;
    }
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace

const MessageTable& message_table(const gp::Descriptor* descriptor) {
  {
    std::shared_lock lock(tables_mutex());
    auto it = all_tables().find(descriptor);
    if (it != all_tables().end()) return *it->second;
  }
  std::unique_lock lock(tables_mutex());
  return *build_table(descriptor, all_tables());
}

Validation validate(const MessageTable& table, std::string_view bytes) {
  Validator validator(bytes);
  Validation result;
  result.ok = validator.run(table);
  result.saw_unknown = validator.saw_unknown();
  result.needs_rewrite = validator.needs_rewrite();
  return result;
}

namespace {

// The validator that checked `bytes` against the table, or the DecodeError it found.
Validator checked(const MessageTable& table, std::string_view bytes) {
  // The generated parser takes sizes as int.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw DecodeError("message too large");
  Validator validator(bytes);
  if (!validator.run(table)) throw std::move(validator).error();
  return validator;
}

}  // namespace

void check_with(const MessageTable& table, std::string_view bytes) { (void)checked(table, bytes); }

void decode_with(const MessageTable& table, gp::Message& message, std::string_view bytes,
                 bool merge) {
  silence_protobuf_logging();
  const Validator validator = checked(table, bytes);

  std::string rewritten;
  std::string_view input = bytes;
  if (validator.needs_rewrite()) {
    rewritten = Rewriter(bytes).run(table);
    input = rewritten;
  }
  gp::StringPiece piece(input.data(), input.size());
  bool parsed = merge ? message.ParseFrom<gp::MessageLite::kMergePartial>(piece)
                      : message.ParseFrom<gp::MessageLite::kParsePartial>(piece);
  if (!parsed) {
    base::panic("the generated parser rejected a checked " + message.GetDescriptor()->full_name());
  }
  if (validator.needs_discard()) message.DiscardUnknownFields();
}

}  // namespace detail

void decode_into(gp::Message& message, std::string_view bytes) {
  detail::decode_with(detail::message_table(message.GetDescriptor()), message, bytes, false);
}

void merge_from(gp::Message& message, std::string_view bytes) {
  detail::decode_with(detail::message_table(message.GetDescriptor()), message, bytes, true);
}

}  // namespace r42::protos
