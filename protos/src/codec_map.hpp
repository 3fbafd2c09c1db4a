// The entries of a map field in key order, for the encoder and the debug form, which both
// write maps in one fixed order.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <string>
#include <vector>

namespace r42::protos::detail {

inline std::vector<const google::protobuf::Message*> sorted_map_entries(
    const google::protobuf::Message& m, const google::protobuf::FieldDescriptor& field) {
  using FD = google::protobuf::FieldDescriptor;
  const google::protobuf::Reflection& r = *m.GetReflection();
  std::vector<const google::protobuf::Message*> entries;
  int count = r.FieldSize(m, &field);
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) entries.push_back(&r.GetRepeatedMessage(m, &field, i));
  const FD& key = *field.message_type()->map_key();
  // Keys are unique, so this is a total order.
  std::sort(entries.begin(), entries.end(), [&key](const auto* a, const auto* b) {
    const google::protobuf::Reflection& ra = *a->GetReflection();
    switch (key.cpp_type()) {
      case FD::CPPTYPE_STRING: {
        std::string sa, sb;
        return ra.GetStringReference(*a, &key, &sa) < ra.GetStringReference(*b, &key, &sb);
      }
      case FD::CPPTYPE_INT32: return ra.GetInt32(*a, &key) < ra.GetInt32(*b, &key);
      case FD::CPPTYPE_INT64: return ra.GetInt64(*a, &key) < ra.GetInt64(*b, &key);
      case FD::CPPTYPE_UINT32: return ra.GetUInt32(*a, &key) < ra.GetUInt32(*b, &key);
      case FD::CPPTYPE_UINT64: return ra.GetUInt64(*a, &key) < ra.GetUInt64(*b, &key);
      case FD::CPPTYPE_BOOL: return ra.GetBool(*a, &key) < ra.GetBool(*b, &key);
      default: return false;
    }
  });
  return entries;
}

}  // namespace r42::protos::detail
