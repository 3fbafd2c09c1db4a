// Byte strings written as hex in tests: "0a 03 61 62 63".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace r42::protos::testing {

// Skips every character that is not a hex digit and pairs the rest into bytes, high digit first; a
// lone trailing digit is dropped, so "0a 3" gives one byte.
inline std::string from_hex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    // The four bytes hold a space, two lowercase digits and the terminator; every byte but the
    // first gets a leading space.
    std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : " %02x", b);
    out += buf;
  }
  return out;
}

}  // namespace r42::protos::testing
