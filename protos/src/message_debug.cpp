/*
 * Turns any protobuf message into a generic debug Node tree by walking its descriptor through
 * reflection. message visits declared fields in order, field separates maps, repeated fields and
 * singular fields with or without presence, and value converts one scalar, enum, string, bytes or
 * nested message, recursing back into message. Enum value names and set one-of member names are
 * recast to UpperCamel form.
 */
#include "r42/protos/message_debug.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <cctype>

#include "codec_map.hpp"

namespace r42::protos::debug {

using base::debug::Field;
using base::debug::Node;

namespace gp = google::protobuf;
using FD = gp::FieldDescriptor;

// For example "ALIAS_TYPE_EMAIL" becomes "AliasTypeEmail" and "snake_case" becomes "SnakeCase";
// leading or doubled underscores leave no trace, and an empty name gives an empty string.
std::string upper_camel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool start = true;
  for (char c : name) {
    if (c == '_') {
      start = true;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    out += static_cast<char>(start ? std::toupper(u) : std::tolower(u));
    start = false;
  }
  return out;
}

Node enum_value(const gp::EnumDescriptor& type, int value) {
  const gp::EnumValueDescriptor* named = type.FindValueByNumber(value);
  // A number with no declared enumerator prints as the plain number rather than failing.
  return named ? Node::atom(upper_camel(named->name())) : Node::number(value);
}

namespace {

// One value of a field: the element `index` of a repeated field, or the singular value.
Node value(const gp::Message& m, const FD& f, int index) {
  const gp::Reflection& r = *m.GetReflection();
  bool rep = index >= 0;
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
      return Node::number(rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f));
    case FD::CPPTYPE_INT64:
      return Node::number(rep ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f));
    case FD::CPPTYPE_UINT32:
      return Node::number(rep ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f));
    case FD::CPPTYPE_UINT64:
      return Node::number(rep ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f));
    case FD::CPPTYPE_DOUBLE:
      return Node::real(rep ? r.GetRepeatedDouble(m, &f, index) : r.GetDouble(m, &f));
    case FD::CPPTYPE_FLOAT:
      return Node::real(rep ? r.GetRepeatedFloat(m, &f, index) : r.GetFloat(m, &f));
    case FD::CPPTYPE_BOOL:
      return Node::boolean(rep ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f));
    case FD::CPPTYPE_ENUM:
      return enum_value(*f.enum_type(),
                        rep ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f));
    case FD::CPPTYPE_STRING: {
      // scratch is where reflection may place the string when it cannot return a reference to
      // stored data; it lives until the Node is built.
      std::string scratch;
      const std::string& s = rep ? r.GetRepeatedStringReference(m, &f, index, &scratch)
                                 : r.GetStringReference(m, &f, &scratch);
      // Strings and bytes share one C++ type, so the declared field type decides which Node kind
      // holds the contents.
      return f.type() == FD::TYPE_BYTES ? Node::bytes(std::string_view(s)) : Node::str(s);
    }
    case FD::CPPTYPE_MESSAGE:
      return message(rep ? r.GetRepeatedMessage(m, &f, index) : r.GetMessage(m, &f));
  }
  return Node::none();
}

// A map prints as its entries in key order.
Node map(const gp::Message& m, const FD& f) {
  const FD& key = *f.message_type()->map_key();
  const FD& val = *f.message_type()->map_value();
  std::vector<std::pair<Node, Node>> out;
  for (const gp::Message* e : r42::protos::detail::sorted_map_entries(m, f)) {
    // Each entry is a message with key and value fields, so both are read as singular values with
    // index -1.
    out.emplace_back(value(*e, key, -1), value(*e, val, -1));
  }
  return Node::map(std::move(out));
}

Node field(const gp::Message& m, const FD& f) {
  const gp::Reflection& r = *m.GetReflection();
  if (f.is_map()) return map(m, f);
  if (f.is_repeated()) {
    std::vector<Node> items;
    for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i) items.push_back(value(m, f, i));
    return Node::list(std::move(items));
  }
  // Fields with presence show as some or none, so an unset optional differs from one set to its
  // default.
  if (f.has_presence()) return r.HasField(m, &f) ? Node::some(value(m, f, -1)) : Node::none();
  return value(m, f, -1);
}

Node oneof(const gp::Message& m, const gp::OneofDescriptor& o) {
  const FD* set = m.GetReflection()->GetOneofFieldDescriptor(m, &o);
  if (!set) return Node::none();
  std::vector<Node> contents;
  contents.push_back(value(m, *set, -1));
  return Node::some(Node::tuple(upper_camel(set->name()), std::move(contents)));
}

}  // namespace

Node message(const gp::Message& m) {
  const gp::Descriptor& d = *m.GetDescriptor();
  std::vector<Field> fields;
  fields.reserve(static_cast<std::size_t>(d.field_count()));
  for (int i = 0; i < d.field_count(); ++i) {
    const FD& f = *d.field(i);
    // Synthetic one-ofs made for proto3 optional fields are not real, so those fields fall through
    // and print as ordinary fields with presence.
    if (const gp::OneofDescriptor* o = f.real_containing_oneof()) {
      // A one-of stands where its first member is declared.
      if (o->field(0) == &f) fields.push_back({o->name(), oneof(m, *o)});
      continue;
    }
    fields.push_back({f.name(), field(m, f)});
  }
  return Node::record(d.name(), std::move(fields));
}

}  // namespace r42::protos::debug
