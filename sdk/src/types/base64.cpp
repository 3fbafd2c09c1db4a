/*
 * Encodes bytes as standard base64 with '=' padding, and decodes text back while rejecting bytes
 * outside the alphabet, misplaced padding, impossible lengths and final symbols whose unused bits
 * are not zero. A constexpr reverse table maps each byte to its 6-bit value, or to kInvalid. The
 * decoder first finds where the symbols end. It then gathers 6 bits per symbol and emits a byte
 * whenever it holds 8 or more. Every failure throws a Base64Error that carries its kind, the
 * offending byte and its offset.
 */
#include "r42/sdk/types/base64.hpp"

#include <array>

namespace r42::sdk::types {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  // Each of the 64 alphabet characters maps to its index. Every other byte, '=' included, stays
  // kInvalid, so the decoder handles padding through its own rule.
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}

constexpr auto kDecode = make_decode_table();

std::string base64_message(Base64Error::Kind kind, std::uint8_t byte, std::size_t offset) {
  switch (kind) {
    case Base64Error::Kind::InvalidByte:
      return "Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
    case Base64Error::Kind::InvalidLength: return "Encoded text cannot have a 6-bit remainder.";
    case Base64Error::Kind::InvalidLastSymbol: break;
  }
  // InvalidLastSymbol leaves the switch and gets its message here.
  return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Base64Error::Base64Error(Kind kind, std::uint8_t byte, std::size_t offset)
    : std::runtime_error(base64_message(kind, byte, offset)), kind_(kind), byte_(byte), offset_(offset) {}

std::string base64_encode(ByteView bytes) {
  std::string out;
  // Four output characters per started group of three bytes; for example, 4 bytes reserve (6 / 3)
  // * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two symbols plus "==", and two give three symbols plus "=". For
  // example, the single byte 0x4D gives v = 0x4D0000, indexes 19 and 16, and so "TQ==".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  const std::size_t len = text.size();
  // The offset where the final group of four starts; for a length of 6 it is (5 / 4) * 4 = 4.
  const std::size_t last_group = len == 0 ? 0 : (len - 1) / 4 * 4;

  // The symbols end where acceptable padding starts; everything before must be alphabet.
  std::size_t symbols = len;
  for (std::size_t i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (kDecode[c] != kInvalid) continue;
    // '=' counts as padding only inside the final group, at its third or fourth position, and only
    // if nothing but '=' follows. Text with no '=' keeps symbols == len, so unpadded input is
    // accepted.
    bool padding =
        c == '=' && i >= last_group && i % 4 >= 2 && text.find_first_not_of('=', i) == std::string_view::npos;
    if (!padding) throw Base64Error(Base64Error::Kind::InvalidByte, c, i);
    symbols = i;
    break;
  }
  // A single symbol left in a group carries only 6 bits, which cannot make a byte. This kind
  // carries no byte or offset.
  if (symbols % 4 == 1) throw Base64Error(Base64Error::Kind::InvalidLength, 0, 0);

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kDecode[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the bits not yet emitted. For example, after two symbols (12 bits) the top 8 go
      // out and 4 remain.
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits (4 after two symbols of a group, 2 after three) belong to no byte.
  if (acc != 0) {
    // acc can be nonzero only after at least one symbol, so symbols - 1 cannot wrap.
    std::size_t last = symbols - 1;
    throw Base64Error(Base64Error::Kind::InvalidLastSymbol, static_cast<unsigned char>(text[last]), last);
  }
  return out;
}

}  // namespace r42::sdk::types
