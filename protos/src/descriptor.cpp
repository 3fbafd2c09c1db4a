#include "r42/protos/descriptor.hpp"

#include <google/protobuf/descriptor.pb.h>

#include <cstddef>
#include <limits>

#include "r42/base/panic.hpp"

namespace r42::protos {
namespace generated {
// Written at build time from protoc's descriptor set output.
extern const unsigned char file_descriptor_set_data[];
extern const std::size_t file_descriptor_set_data_size;
}  // namespace generated

std::string_view file_descriptor_set_encoding() noexcept {
  return {reinterpret_cast<const char*>(generated::file_descriptor_set_data),
          generated::file_descriptor_set_data_size};
}

google::protobuf::FileDescriptorSet detail::parse_file_descriptor_set(std::string_view encoding) {
  google::protobuf::FileDescriptorSet set;
  // The partial parse plus our own completeness check keeps protobuf from logging anything
  // about a bad set; the panic is the one report.
  if (encoding.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !set.ParsePartialFromArray(encoding.data(), static_cast<int>(encoding.size())) ||
      !set.IsInitialized()) {
    base::panic("file descriptor parse failed");
  }
  return set;
}

const google::protobuf::FileDescriptorSet& file_descriptor_set() {
  // A function-local static: initialised exactly once, other callers wait for it.
  static const google::protobuf::FileDescriptorSet set =
      detail::parse_file_descriptor_set(file_descriptor_set_encoding());
  return set;
}

}  // namespace r42::protos
