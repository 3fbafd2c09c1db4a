/*
 * Encodes bytes as standard base64 with "=" padding and decodes it back strictly, through one
 * lookup table built at compile time. decode refuses a byte outside the alphabet, padding that
 * does not end the text, a length that leaves a lone symbol, and set leftover bits. Each refusal
 * is reported as an Error with its kind, byte and offset. decode_or_throw wraps decode for callers
 * that take exceptions.
 */
#include "r42/base/base64.hpp"

#include <array>

namespace r42::base::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;

// Every byte maps to kInvalid except the 64 alphabet characters, which map to their 6-bit value;
// "=" stays invalid so that decode judges it apart.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::string Error::message() const {
  switch (kind) {
    case Kind::InvalidByte: return "Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidLength: return "Encoded text cannot have a 6-bit remainder.";
    case Kind::InvalidLastSymbol: break;
  }
  return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Three bytes, or a final one or two, give four symbols: 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two symbols and "==", two give three and "=": "M" (0x4D) makes v 0x4D0000,
  // hence "TQ==".
  std::size_t rest = bytes.size() - i;
  if (rest != 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

tl::expected<std::vector<std::uint8_t>, Error> decode(std::string_view text) {
  using Kind = Error::Kind;
  const std::size_t len = text.size();
  // Start of the final four-symbol group: a length of 6 gives 4.
  const std::size_t last_group = len == 0 ? 0 : (len - 1) / 4 * 4;

  // The symbols end where acceptable padding starts; everything before must be alphabet.
  std::size_t symbols = len;
  for (std::size_t i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (kTable[c] != kInvalid) continue;
    // "=" is padding only in the final group, at its third or fourth place, with nothing but "="
    // after it; unpadded text passes too.
    bool padding = c == '=' && i >= last_group && i % 4 >= 2 && text.find_first_not_of('=', i) == std::string_view::npos;
    if (!padding) return tl::unexpected(Error{Kind::InvalidByte, c, i});
    symbols = i;
    break;
  }
  // One symbol carries 6 bits, less than a byte: 5 symbols are refused, 6 give 4 bytes.
  if (symbols % 4 == 1) return tl::unexpected(Error{Kind::InvalidLength});

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  // acc takes 6 bits per symbol; each full 8 leave as a byte and are masked off, so acc stays
  // under 14 bits.
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kTable[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits (4 after two symbols of a group, 2 after three) belong to no byte.
  if (acc != 0) {
    // "QR" gives the byte 65 and leaves 0001 from "R", so it is refused at offset 1.
    std::size_t last = symbols - 1;
    return tl::unexpected(Error{Kind::InvalidLastSymbol, static_cast<unsigned char>(text[last]), last});
  }
  return out;
}

std::vector<std::uint8_t> decode_or_throw(std::string_view text) {
  auto decoded = decode(text);
  if (!decoded) throw DecodeError(decoded.error());
  return std::move(*decoded);
}

}  // namespace r42::base::base64
