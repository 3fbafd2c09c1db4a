#include "r42/base/redact.hpp"

#include <algorithm>
#include <optional>

namespace r42::base::http {

namespace {

// Letters, digits and the underscore continue a word, as do the bytes of other scripts: a
// secret next to one of them is part of a longer word, not the secret itself.
bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The value of a hex digit of either case; -1 for any other byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the byte of `text` next to the position `at` (before it when `step` is -1, after it
// when 1) and moves `at` past it; nothing at an end of the text. With `decode`, a "%" and two
// hex digits there are read as the one byte they name, as a percent-decoder reads them.
std::optional<unsigned char> step_out(std::string_view text, std::ptrdiff_t& at, std::ptrdiff_t step, bool decode) {
  const auto size = static_cast<std::ptrdiff_t>(text.size());
  const std::ptrdiff_t first = step < 0 ? at - 3 : at;  // where "%hh" would start
  if (decode && first >= 0 && first + 2 < size && text[static_cast<std::size_t>(first)] == '%') {
    const int high = hex_value(text[static_cast<std::size_t>(first + 1)]);
    const int low = hex_value(text[static_cast<std::size_t>(first + 2)]);
    if (high >= 0 && low >= 0) {
      at += 3 * step;
      return static_cast<unsigned char>(high * 16 + low);
    }
  }
  const std::ptrdiff_t next = step < 0 ? at - 1 : at;
  if (next < 0 || next >= size) return std::nullopt;
  at += step;
  return static_cast<unsigned char>(text[static_cast<std::size_t>(next)]);
}

// Whether the text next to `at` (read as step_out reads it) continues the word that the byte
// `inner` on the other side belongs to. An apostrophe between two word bytes is inside a word
// ("couldn't"), so it joins rather than bounds.
bool continues(unsigned char inner, std::string_view text, std::ptrdiff_t at, std::ptrdiff_t step, bool decode) {
  const auto c = step_out(text, at, step, decode);
  if (!c || !word_byte(inner)) return false;
  if (word_byte(*c)) return true;
  if (*c != '\'') return false;
  const auto beyond = step_out(text, at, step, decode);
  return beyond && word_byte(*beyond);
}

// Whether the occurrence of `length` bytes at `at` stands whole: at either end, the text ends
// or the byte just outside does not continue the word the occurrence starts or ends with. With
// `decode`, the bytes outside are judged as a percent-decoder reads them: an encoded letter
// next to an occurrence joins it as one written as itself does.
bool stands_whole(std::string_view text, std::size_t at, std::size_t length, bool decode) {
  const auto begin = static_cast<std::ptrdiff_t>(at);
  const auto end = static_cast<std::ptrdiff_t>(at + length);
  return !continues(static_cast<unsigned char>(text[at]), text, begin, -1, decode) &&
         !continues(static_cast<unsigned char>(text[at + length - 1]), text, end, 1, decode);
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

// Every text to look for: each secret and its JSON-escaped form, once each.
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
    add(json_escaped(secret), whole_word);
  }
  return out;
}

// The text as a percent-decoder reads it, and where each of its bytes stands in the original.
struct Decoded {
  std::string text;
  // from[j]: the offset in the original where the byte text[j] was written (one byte, or the
  // three of "%hh"); from[text.size()]: the original's size.
  std::vector<std::size_t> from;
};

// `in` with every "%" and two hex digits, of either case, read as the byte they name, and each
// "+" read as `plus`: a space for form-encoded text, itself for a URL. A "%" without two hex
// digits after it stands for itself, as decoders take it. Nothing when the reading is the text
// itself.
std::optional<Decoded> percent_decoded(std::string_view in, char plus) {
  if (in.find_first_of(plus == '+' ? "%" : "%+") == std::string_view::npos) return std::nullopt;
  Decoded out;
  out.text.reserve(in.size());
  out.from.reserve(in.size() + 1);
  bool changed = false;
  for (std::size_t i = 0; i < in.size();) {
    out.from.push_back(i);
    int high = 0, low = 0;
    if (in[i] == '%' && i + 2 < in.size() && (high = hex_value(in[i + 1])) >= 0 && (low = hex_value(in[i + 2])) >= 0) {
      out.text += static_cast<char>(high * 16 + low);
      i += 3;
      changed = true;
    } else {
      changed = changed || (in[i] == '+' && plus != '+');
      out.text += in[i] == '+' ? plus : in[i];
      ++i;
    }
  }
  out.from.push_back(in.size());
  if (!changed) return std::nullopt;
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
  const auto patterns = patterns_of(secrets);
  if (patterns.empty()) return text;
  auto find_in = [&](std::string_view view, const std::vector<std::size_t>* from) {
    for (const auto& pattern : patterns) {
      const std::size_t length = pattern.text.size();
      each_occurrence(view, pattern.text, [&](std::size_t j) {
        const std::size_t at = from ? (*from)[j] : j;
        const std::size_t span = from ? (*from)[j + length] - at : length;
        // Word edges are judged as a decoder reads the text: an occurrence found as written by
        // its neighbours decoded, one found in a decoded reading by that reading's neighbours
        // (bytes that are decoded already, so "%" is itself there).
        if (pattern.whole_word && !stands_whole(view, j, length, !from)) return;
        if (reach.empty()) reach.resize(in.size(), 0);
        reach[at] = std::max(reach[at], span);
      });
    }
  };
  find_in(in, nullptr);
  // Percent-encoded forms, whatever their case of hex digits and however few of their bytes
  // are encoded: found in the text as a form decoder reads it ("+" a space) and as a URL decoder
  // reads it ("+" itself, a space "%20"). The second finds more only where both the text and a
  // secret hold a "+".
  if (auto form = percent_decoded(in, ' ')) find_in(form->text, &form->from);
  auto holds_plus = [](const Pattern& p) { return p.text.find('+') != std::string::npos; };
  if (in.find('+') != std::string_view::npos && std::any_of(patterns.begin(), patterns.end(), holds_plus)) {
    if (auto url = percent_decoded(in, '+')) find_in(url->text, &url->from);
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
