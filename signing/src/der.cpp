#include "der.hpp"

namespace r42::signing::der {

std::optional<std::uint8_t> Reader::peek() const {
  if (rest_.empty()) return std::nullopt;
  return rest_[0];
}

std::optional<Element> Reader::next() {
  if (rest_.size() < 2) return std::nullopt;
  std::uint8_t t = rest_[0];
  if ((t & 0x1F) == 0x1F) return std::nullopt;  // multi-byte tags never occur in key documents
  std::size_t pos = 2;
  std::size_t len = rest_[1];
  if (len & 0x80) {
    std::size_t n = len & 0x7F;
    // 0x80 is the indefinite form; more than four length bytes never fits a key document.
    if (n == 0 || n > 4 || rest_.size() < 2 + n) return std::nullopt;
    if (rest_[2] == 0) return std::nullopt;  // leading zero: not minimal
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | rest_[2 + i];
    if (len < 0x80) return std::nullopt;  // the short form was required
    pos += n;
  }
  if (rest_.size() - pos < len) return std::nullopt;
  Element e{t, rest_.subspan(pos, len)};
  rest_ = rest_.subspan(pos + len);
  return e;
}

std::optional<Bytes> Reader::expect(std::uint8_t t) {
  if (peek() != t) return std::nullopt;
  auto e = next();
  if (!e) return std::nullopt;
  return e->content;
}

std::optional<std::uint32_t> small_uint(Bytes content) {
  if (content.empty() || content.size() > 5) return std::nullopt;
  if (content[0] & 0x80) return std::nullopt;  // negative
  if (content.size() > 1 && content[0] == 0 && !(content[1] & 0x80)) return std::nullopt;  // not minimal
  std::uint64_t v = 0;
  for (auto b : content) v = (v << 8) | b;
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace r42::signing::der
