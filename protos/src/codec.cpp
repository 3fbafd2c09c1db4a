// The canonical encoder. The generated serializer already writes the canonical form for most
// message types, and it is used for them as it stands. It differs in two places: a map entry
// always carries its key and value, also at their defaults, and a proto3 float or double
// without presence holding -0.0 is written. Message types that contain such a field, at any
// depth, are written here from their descriptors instead; their sub-messages that are free of
// both still go through the generated serializer.
#include "r42/protos/codec.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codec_map.hpp"
#include "r42/protos/decode.hpp"

namespace r42::protos {

namespace gp = google::protobuf;
using FD = gp::FieldDescriptor;

EncodeError::EncodeError(std::size_t required, std::size_t remaining)
    : required_(required),
      remaining_(remaining),
      text_("failed to encode Protobuf message; insufficient buffer capacity (required: " +
            std::to_string(required) + ", remaining: " + std::to_string(remaining) + ")") {}

namespace {

struct EncodeInfo;

struct EncodeField {
  const FD* field;
  const EncodeInfo* sub;  // message fields and map entries
};

struct EncodeInfo {
  // The generated serializer writes this type (and all it contains) canonically.
  bool generated = true;
  std::vector<EncodeField> by_number;
};

using InfoMap = std::unordered_map<const gp::Descriptor*, std::unique_ptr<EncodeInfo>>;

bool implicit_float(const FD& field) {
  return !field.is_repeated() && !field.has_presence() &&
         (field.type() == FD::TYPE_FLOAT || field.type() == FD::TYPE_DOUBLE);
}

// Fills in the infos of every type reachable from `root`. A type is left to the generated
// serializer unless it holds a map or an implicit float itself or reaches a type that does.
const EncodeInfo& build_infos(const gp::Descriptor* root, InfoMap& infos) {
  std::vector<const gp::Descriptor*> fresh;
  std::vector<const gp::Descriptor*> stack{root};
  while (!stack.empty()) {
    const gp::Descriptor* d = stack.back();
    stack.pop_back();
    auto [it, inserted] = infos.try_emplace(d);
    if (!inserted) continue;
    it->second = std::make_unique<EncodeInfo>();
    fresh.push_back(d);
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      if (f->is_map() || implicit_float(*f)) it->second->generated = false;
      if (f->message_type()) stack.push_back(f->message_type());
    }
  }
  for (const gp::Descriptor* d : fresh) {
    EncodeInfo& info = *infos.at(d);
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      info.by_number.push_back({f, f->message_type() ? infos.at(f->message_type()).get() : nullptr});
    }
    std::sort(info.by_number.begin(), info.by_number.end(),
              [](const EncodeField& a, const EncodeField& b) {
                return a.field->number() < b.field->number();
              });
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (const gp::Descriptor* d : fresh) {
      EncodeInfo& info = *infos.at(d);
      if (!info.generated) continue;
      for (const auto& f : info.by_number) {
        if (f.sub && !f.sub->generated) {
          info.generated = false;
          changed = true;
          break;
        }
      }
    }
  }
  return *infos.at(root);
}

const EncodeInfo& encode_info(const gp::Descriptor* descriptor) {
  static std::shared_mutex mutex;
  static InfoMap infos;
  {
    std::shared_lock lock(mutex);
    auto it = infos.find(descriptor);
    if (it != infos.end()) return *it->second;
  }
  std::unique_lock lock(mutex);
  return build_infos(descriptor, infos);
}

std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

unsigned wire_type(const FD& field) {
  switch (field.type()) {
    case FD::TYPE_DOUBLE:
    case FD::TYPE_FIXED64:
    case FD::TYPE_SFIXED64:
      return 1;
    case FD::TYPE_FLOAT:
    case FD::TYPE_FIXED32:
    case FD::TYPE_SFIXED32:
      return 5;
    case FD::TYPE_STRING:
    case FD::TYPE_BYTES:
    case FD::TYPE_MESSAGE:
      return 2;
    case FD::TYPE_GROUP:
      return 3;
    default:
      return 0;
  }
}

// One scalar as the wire carries it: the varint or fixed bits, or the bytes of a text.
struct Scalar {
  std::uint64_t bits = 0;
  std::string_view text;
  bool is_default = false;
};

Scalar read_scalar(const gp::Message& m, const FD& f, int index, std::string& scratch) {
  const gp::Reflection& r = *m.GetReflection();
  bool rep = index >= 0;
  Scalar s;
  switch (f.type()) {
    case FD::TYPE_INT32:
    case FD::TYPE_SFIXED32:
    case FD::TYPE_SINT32: {
      std::int32_t v = rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f);
      s.is_default = v == 0;
      if (f.type() == FD::TYPE_SINT32) {
        s.bits = (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
      } else if (f.type() == FD::TYPE_SFIXED32) {
        s.bits = static_cast<std::uint32_t>(v);
      } else {
        s.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
      }
      break;
    }
    case FD::TYPE_INT64:
    case FD::TYPE_SFIXED64:
    case FD::TYPE_SINT64: {
      std::int64_t v = rep ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f);
      s.is_default = v == 0;
      s.bits = f.type() == FD::TYPE_SINT64
                   ? (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)
                   : static_cast<std::uint64_t>(v);
      break;
    }
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32: {
      std::uint32_t v = rep ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f);
      s.is_default = v == 0;
      s.bits = v;
      break;
    }
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64: {
      std::uint64_t v = rep ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f);
      s.is_default = v == 0;
      s.bits = v;
      break;
    }
    case FD::TYPE_DOUBLE: {
      double v = rep ? r.GetRepeatedDouble(m, &f, index) : r.GetDouble(m, &f);
      s.is_default = v == 0;  // -0.0 too
      std::memcpy(&s.bits, &v, 8);
      break;
    }
    case FD::TYPE_FLOAT: {
      float v = rep ? r.GetRepeatedFloat(m, &f, index) : r.GetFloat(m, &f);
      s.is_default = v == 0;
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      s.bits = bits;
      break;
    }
    case FD::TYPE_BOOL: {
      bool v = rep ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f);
      s.is_default = !v;
      s.bits = v ? 1 : 0;
      break;
    }
    case FD::TYPE_ENUM: {
      int v = rep ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f);
      s.is_default = v == 0;
      s.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
      break;
    }
    case FD::TYPE_STRING:
    case FD::TYPE_BYTES: {
      const std::string& v = rep ? r.GetRepeatedStringReference(m, &f, index, &scratch)
                                 : r.GetStringReference(m, &f, &scratch);
      s.text = v;
      s.is_default = v.empty();
      break;
    }
    default:
      break;
  }
  return s;
}

std::size_t scalar_size(const FD& f, const Scalar& s) {
  switch (wire_type(f)) {
    case 0: return varint_size(s.bits);
    case 1: return 8;
    case 5: return 4;
    default: return varint_size(s.text.size()) + s.text.size();
  }
}

// Two passes over a message written from its descriptor: `Measure` computes every length,
// recording those of the sub-messages written here in visiting order; `Write` then writes
// with those lengths. Both run the same traversal (`body`), so they visit the same fields in
// the same order. Sub-messages left to the generated serializer keep their lengths in their
// own cached sizes.
class Measure {
 public:
  explicit Measure(std::vector<std::size_t>& sizes) : sizes_(sizes) {}

  void key(int number, unsigned wt) {
    n_ += varint_size(static_cast<std::uint64_t>(number) << 3 | wt);
  }
  void varint(std::uint64_t v) { n_ += varint_size(v); }
  void fixed(unsigned width, std::uint64_t) { n_ += width; }
  void raw(std::string_view bytes) { n_ += bytes.size(); }

  // The length of a sub-message's body; measured here.
  std::size_t child(const gp::Message& m, const EncodeInfo& info);
  void child_body(const gp::Message&, const EncodeInfo&, std::size_t len) { n_ += len; }
  void drop_child(const EncodeInfo&) {}

 private:
  std::vector<std::size_t>& sizes_;
  std::size_t n_ = 0;
};

class Write {
 public:
  Write(const std::vector<std::size_t>& sizes, std::size_t& next, std::uint8_t* p)
      : sizes_(sizes), next_(next), p_(p) {}

  void key(int number, unsigned wt) {
    p_ = put_varint(p_, static_cast<std::uint64_t>(number) << 3 | wt);
  }
  void varint(std::uint64_t v) { p_ = put_varint(p_, v); }
  void fixed(unsigned width, std::uint64_t bits) {
    for (unsigned i = 0; i < width; ++i) *p_++ = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  void raw(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(p_, bytes.data(), bytes.size());
    p_ += bytes.size();
  }

  // The length recorded for a sub-message by the measuring pass.
  std::size_t child(const gp::Message& m, const EncodeInfo& info) const {
    return info.generated ? static_cast<std::size_t>(m.GetCachedSize()) : sizes_[next_];
  }
  void child_body(const gp::Message& m, const EncodeInfo& info, std::size_t len);
  // A measured sub-message that is not written (a map value at its default).
  void drop_child(const EncodeInfo& info) {
    if (!info.generated) ++next_;
  }

 private:
  const std::vector<std::size_t>& sizes_;
  std::size_t& next_;
  std::uint8_t* p_;
};

template <class Sink>
void scalar(Sink& sink, const FD& f, const Scalar& s) {
  switch (wire_type(f)) {
    case 0: sink.varint(s.bits); break;
    case 1: sink.fixed(8, s.bits); break;
    case 5: sink.fixed(4, s.bits); break;
    default:
      sink.varint(s.text.size());
      sink.raw(s.text);
      break;
  }
}

template <class Sink>
void message_field(Sink& sink, int number, const gp::Message& m, const EncodeInfo& info) {
  std::size_t len = sink.child(m, info);
  sink.key(number, 2);
  sink.varint(len);
  sink.child_body(m, info, len);
}

// A map field: one entry per element in key order, each without its key or value when that
// holds its default (a message value encoding to no bytes).
template <class Sink>
void map_field(Sink& sink, const gp::Message& m, const EncodeField& ef) {
  const FD& f = *ef.field;
  const gp::Descriptor& entry_type = *f.message_type();
  const FD& key_field = *entry_type.map_key();
  const FD& value_field = *entry_type.map_value();
  const EncodeInfo* value_info = nullptr;
  for (const auto& e : ef.sub->by_number) {
    if (e.field == &value_field) value_info = e.sub;
  }

  std::string key_scratch, value_scratch;
  for (const gp::Message* entry : detail::sorted_map_entries(m, f)) {
    Scalar k = read_scalar(*entry, key_field, -1, key_scratch);
    std::size_t entry_len = k.is_default ? 0 : 1 + scalar_size(key_field, k);
    if (value_info) {
      const gp::Message& v = entry->GetReflection()->GetMessage(*entry, &value_field);
      std::size_t value_len = sink.child(v, *value_info);
      if (value_len != 0) entry_len += 1 + varint_size(value_len) + value_len;
      sink.key(f.number(), 2);
      sink.varint(entry_len);
      if (!k.is_default) {
        sink.key(1, wire_type(key_field));
        scalar(sink, key_field, k);
      }
      if (value_len != 0) {
        sink.key(2, 2);
        sink.varint(value_len);
        sink.child_body(v, *value_info, value_len);
      } else {
        sink.drop_child(*value_info);
      }
    } else {
      Scalar v = read_scalar(*entry, value_field, -1, value_scratch);
      if (!v.is_default) entry_len += 1 + scalar_size(value_field, v);
      sink.key(f.number(), 2);
      sink.varint(entry_len);
      if (!k.is_default) {
        sink.key(1, wire_type(key_field));
        scalar(sink, key_field, k);
      }
      if (!v.is_default) {
        sink.key(2, wire_type(value_field));
        scalar(sink, value_field, v);
      }
    }
  }
}

template <class Sink>
void body(Sink& sink, const gp::Message& m, const EncodeInfo& info) {
  const gp::Reflection& r = *m.GetReflection();
  std::string scratch;
  for (const EncodeField& ef : info.by_number) {
    const FD& f = *ef.field;
    if (f.is_map()) {
      map_field(sink, m, ef);
    } else if (f.type() == FD::TYPE_MESSAGE) {
      if (f.is_repeated()) {
        int count = r.FieldSize(m, &f);
        for (int i = 0; i < count; ++i) {
          message_field(sink, f.number(), r.GetRepeatedMessage(m, &f, i), *ef.sub);
        }
      } else if (r.HasField(m, &f)) {
        message_field(sink, f.number(), r.GetMessage(m, &f), *ef.sub);
      }
    } else if (f.type() == FD::TYPE_GROUP) {
      // The schema has no group fields.
    } else if (f.is_repeated()) {
      int count = r.FieldSize(m, &f);
      if (count == 0) continue;
      if (f.is_packed()) {
        std::size_t len = 0;
        for (int i = 0; i < count; ++i) len += scalar_size(f, read_scalar(m, f, i, scratch));
        sink.key(f.number(), 2);
        sink.varint(len);
        for (int i = 0; i < count; ++i) scalar(sink, f, read_scalar(m, f, i, scratch));
      } else {
        for (int i = 0; i < count; ++i) {
          sink.key(f.number(), wire_type(f));
          scalar(sink, f, read_scalar(m, f, i, scratch));
        }
      }
    } else {
      if (f.has_presence() && !r.HasField(m, &f)) continue;
      Scalar s = read_scalar(m, f, -1, scratch);
      if (!f.has_presence() && s.is_default) continue;
      sink.key(f.number(), wire_type(f));
      scalar(sink, f, s);
    }
  }
}

std::size_t Measure::child(const gp::Message& m, const EncodeInfo& info) {
  if (info.generated) return m.ByteSizeLong();
  std::size_t slot = sizes_.size();
  sizes_.push_back(0);
  Measure inner(sizes_);
  body(inner, m, info);
  sizes_[slot] = inner.n_;
  return inner.n_;
}

void Write::child_body(const gp::Message& m, const EncodeInfo& info, std::size_t) {
  if (info.generated) {
    p_ = m.SerializeWithCachedSizesToArray(p_);
    return;
  }
  ++next_;
  body(*this, m, info);
}

// A message measured and ready to be written into a buffer of `size` bytes.
class Encoding {
 public:
  explicit Encoding(const gp::Message& m) : message_(m), info_(encode_info(m.GetDescriptor())) {
    silence_protobuf_logging();
    Measure measure(sizes_);
    size_ = measure.child(m, info_);
  }

  std::size_t size() const { return size_; }

  void write(std::uint8_t* out) const {
    std::size_t next = 0;
    Write w(sizes_, next, out);
    w.child_body(message_, info_, size_);
  }

 private:
  const gp::Message& message_;
  const EncodeInfo& info_;
  std::vector<std::size_t> sizes_;
  std::size_t size_ = 0;
};

}  // namespace

std::size_t encoded_len(const gp::Message& message) { return Encoding(message).size(); }

std::string encode_to_vec(const gp::Message& message) {
  std::string out;
  encode(message, out);
  return out;
}

void encode(const gp::Message& message, std::string& buffer) {
  Encoding encoding(message);
  std::size_t start = buffer.size();
  buffer.resize(start + encoding.size());
  encoding.write(reinterpret_cast<std::uint8_t*>(buffer.data()) + start);
}

void encode(const gp::Message& message, std::span<std::uint8_t>& buffer) {
  Encoding encoding(message);
  if (encoding.size() > buffer.size()) throw EncodeError(encoding.size(), buffer.size());
  encoding.write(buffer.data());
  buffer = buffer.subspan(encoding.size());
}

}  // namespace r42::protos
