// Writing TOML by hand for tests and fuzz targets: a text as a basic string, so that any UTF-8
// text reads back as itself.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace r42::testing {

// `"…"` with quotes, backslashes and control characters escaped.
inline std::string toml_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace r42::testing
