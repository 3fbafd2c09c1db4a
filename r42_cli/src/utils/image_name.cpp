/*
 * Turns an image name into one encoded URL path segment.
 */
#include "r42/cli/utils/image_name.hpp"

#include "r42/base/debug.hpp"
#include "r42/base/url.hpp"
#include "r42/cli/error.hpp"

namespace r42::cli::utils {

std::string image_name_segment(std::string_view name) {
  // An empty name, "." or ".." would be nothing or a dot-segment once put in a path, so each is
  // refused.
  if (name.empty() || name == "." || name == "..") throw Error("invalid image name: " + base::debug::quote(name));
  return base::url::encode_path_segment(name);
}

}  // namespace r42::cli::utils
