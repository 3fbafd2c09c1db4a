// The name of a profile image as it goes into the images URL, for `get image` and
// `create image`.
#pragma once

#include <string>
#include <string_view>

namespace r42::cli::utils {

// The name as one percent-encoded path segment: every byte but the unreserved characters of
// RFC 3986 is escaped, so "a b/../c?x" gives "a%20b%2F..%2Fc%3Fx". "", "." and "..", which
// would name another path than an image, throw Error `invalid image name: ".."` (the name in
// debug quotes) before any request is made.
std::string image_name_segment(std::string_view name);

}  // namespace r42::cli::utils
