#include "r42/base/redact.hpp"

#include <algorithm>

#include "r42/base/http.hpp"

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

// `text` as it stands between the quotes of a JSON string that a JSON writer made (nlohmann's
// among them): the quote and the backslash after a backslash, the short escapes, the other C0
// controls as \u00xx with lower-case digits, every other byte as it is.
std::string json_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

struct Pattern {
  std::string text;
  bool whole_word;  // replaced only where it stands whole
};

// Every text to look for: each secret and its encoded forms, once each.
std::vector<Pattern> patterns_of(const std::vector<std::string_view>& secrets) {
  std::vector<Pattern> out;
  auto add = [&out](std::string text, bool whole_word) {
    auto same = [&](const Pattern& p) { return p.text == text && p.whole_word == whole_word; };
    if (std::none_of(out.begin(), out.end(), same)) out.push_back({std::move(text), whole_word});
  };
  for (auto secret : secrets) {
    if (secret.empty()) continue;
    const bool whole_word = secret.size() < kRedactAnywhereFrom;
    add(std::string(secret), whole_word);
    std::string form;
    append_form_encoded(form, secret);
    add(std::move(form), whole_word);
    add(json_escaped(secret), whole_word);
  }
  return out;
}

// Calls `found(at)` for every start of `pattern` in `text`, overlapping ones included. Each
// byte of the text is looked at a bounded number of times (the failure links of Knuth, Morris
// and Pratt), so a text made of near-misses costs no more than any other.
template <typename Found>
void each_occurrence(std::string_view text, std::string_view pattern, Found&& found) {
  // fail[i]: the length of the longest proper prefix of pattern[0..i] that is also its suffix.
  std::vector<std::size_t> fail(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fail[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fail[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = fail[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) {
      found(i + 1 - k);
      k = fail[k - 1];
    }
  }
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string_view>& secrets) {
  static constexpr std::string_view kRedacted = "<redacted>";
  const std::string_view in(text);
  // reach[i]: the length of the longest occurrence that starts at byte i (0: none). Made at the
  // first occurrence, so a text without secrets costs no more memory.
  std::vector<std::size_t> reach;
  for (const auto& pattern : patterns_of(secrets)) {
    each_occurrence(in, pattern.text, [&](std::size_t at) {
      if (pattern.whole_word && !stands_whole(in, at, pattern.text.size())) return;
      if (reach.empty()) reach.resize(in.size(), 0);
      reach[at] = std::max(reach[at], pattern.text.size());
    });
  }
  if (reach.empty()) return text;

  // One pass over the original text, so that a replacement is never searched again. An
  // occurrence that starts inside another extends the part replaced.
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    if (reach[i] == 0) {
      out += in[i++];
      continue;
    }
    out += kRedacted;
    std::size_t end = i + reach[i];
    for (++i; i < end; ++i) end = std::max(end, i + reach[i]);
  }
  return out;
}

}  // namespace r42::base::http
