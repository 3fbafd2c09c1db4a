/*
 * Percent-encodes one path segment: letters, digits, '-', '.', '_' and '~' pass, and every other
 * byte becomes %HH in upper-case hex, so '/' becomes "%2F".
 */
#include "r42/base/url.hpp"

namespace r42::base::url {

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace r42::base::url
