// A read-only view of bytes that takes protocol byte fields (std::string) and byte lists alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace r42::sdk::types {

class ByteView : public std::span<const std::uint8_t> {
 public:
  using std::span<const std::uint8_t>::span;
  ByteView(std::span<const std::uint8_t> s) : std::span<const std::uint8_t>(s) {}
  ByteView(const std::vector<std::uint8_t>& v) : std::span<const std::uint8_t>(v) {}
  ByteView(std::string_view s)
      : std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}
  ByteView(const std::string& s) : ByteView(std::string_view(s)) {}
  ByteView(const char* s) : ByteView(std::string_view(s)) {}
};

// A copy of the bytes as a byte list.
inline std::vector<std::uint8_t> byte_vec(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace r42::sdk::types
