// FILE_DESCRIPTOR_SET: the whole protocol schema that the client carries, twelve files in
// dependency order, and that it attaches to every collection it creates.
#pragma once

#include <string_view>

namespace google::protobuf {
class FileDescriptorSet;
}

namespace r42::protos {

// The schema's encoding as built into the library.
std::string_view file_descriptor_set_encoding() noexcept;

// The schema, decoded on the first call of the process (once, also when several threads
// ask at the same time) and read-only from then on. A built-in encoding that does not
// decode stops the program with "file descriptor parse failed".
const google::protobuf::FileDescriptorSet& file_descriptor_set();

namespace detail {

// Decodes an encoded descriptor set; stops the program as above when it does not decode.
google::protobuf::FileDescriptorSet parse_file_descriptor_set(std::string_view encoding);

}  // namespace detail
}  // namespace r42::protos
