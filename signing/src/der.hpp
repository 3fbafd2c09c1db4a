// A small DER reader for the key documents. It is strict: definite, minimal lengths only,
// single-byte tags, and nothing past the end of what it was given. (The documents we write
// have a fixed layout and are assembled from their fixed headers, see pkcs8.cpp.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace r42::signing::der {

using Bytes = std::span<const std::uint8_t>;

namespace tag {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kContext0 = 0xA0;           // [0], constructed
inline constexpr std::uint8_t kContext1 = 0xA1;           // [1], constructed
inline constexpr std::uint8_t kContext1Primitive = 0x81;  // [1], primitive
}  // namespace tag

struct Element {
  std::uint8_t tag;
  Bytes content;
};

class Reader {
 public:
  explicit Reader(Bytes input) : rest_(input) {}

  bool at_end() const { return rest_.empty(); }
  // The tag of the next element, if any.
  std::optional<std::uint8_t> peek() const;
  // The next element, or nothing when the input is not well-formed DER at this point.
  std::optional<Element> next();
  // The next element's content when it carries `tag`; nothing otherwise (nothing consumed).
  std::optional<Bytes> expect(std::uint8_t tag);

 private:
  Bytes rest_;
};

// The value of a non-negative INTEGER's content that fits in 32 bits, or nothing when the
// content is not a minimal encoding of such a value.
std::optional<std::uint32_t> small_uint(Bytes content);

}  // namespace r42::signing::der
