#include "r42/base/redact.hpp"

#include <algorithm>

namespace r42::base::http {

namespace {

// Letters, digits and the underscore continue a word, as do the bytes of other scripts: a
// secret next to one of them is part of a longer word, not the secret itself.
bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Whether `text[at]` continues the word that the byte at `inner` belongs to. An apostrophe
// between two word bytes is inside a word ("couldn't"), so it joins rather than bounds.
bool continues(std::string_view text, std::size_t inner, std::size_t at, std::ptrdiff_t step) {
  auto c = static_cast<unsigned char>(text[at]);
  if (word_byte(c)) return word_byte(static_cast<unsigned char>(text[inner]));
  if (c != '\'') return false;
  auto beyond = static_cast<std::ptrdiff_t>(at) + step;
  return beyond >= 0 && static_cast<std::size_t>(beyond) < text.size() &&
         word_byte(static_cast<unsigned char>(text[inner])) &&
         word_byte(static_cast<unsigned char>(text[static_cast<std::size_t>(beyond)]));
}

// Whether the occurrence of `length` bytes at `at` stands whole: at either end, the text ends
// or the byte just outside does not continue the word the occurrence starts or ends with.
bool stands_whole(std::string_view text, std::size_t at, std::size_t length) {
  std::size_t last = at + length - 1;
  if (at > 0 && continues(text, at, at - 1, -1)) return false;
  if (last + 1 < text.size() && continues(text, last, last + 1, 1)) return false;
  return true;
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string_view>& secrets) {
  static constexpr std::string_view kRedacted = "<redacted>";
  // Longest first, so that a secret that holds another one is replaced whole.
  std::vector<std::string_view> ordered;
  for (auto secret : secrets) {
    if (!secret.empty()) ordered.push_back(secret);
  }
  if (ordered.empty()) return text;
  std::stable_sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a.size() > b.size(); });

  // One pass over the original text, so that a replacement is never searched again.
  std::string out;
  out.reserve(text.size());
  const std::string_view in(text);
  std::size_t i = 0;
  while (i < in.size()) {
    auto match = std::find_if(ordered.begin(), ordered.end(), [&](std::string_view secret) {
      return in.compare(i, secret.size(), secret) == 0 && stands_whole(in, i, secret.size());
    });
    if (match == ordered.end()) {
      out += in[i++];
    } else {
      out += kRedacted;
      i += match->size();
    }
  }
  return out;
}

}  // namespace r42::base::http
