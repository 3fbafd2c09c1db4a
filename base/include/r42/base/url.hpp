// Pieces of URLs built from text that comes from the user or from a reply.
#pragma once

#include <string>
#include <string_view>

namespace r42::base::url {

// Percent-encodes every byte but the unreserved characters of RFC 3986 (letters, digits, "-",
// ".", "_", "~"), upper-case hex digits, so that the text stays one path segment: "a b/c"
// gives "a%20b%2Fc". The caller refuses "", "." and "..", which stay what they are.
std::string encode_path_segment(std::string_view segment);

}  // namespace r42::base::url
