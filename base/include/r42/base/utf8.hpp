// UTF-8 text helpers shared by every layer: decoding, validation, lossy conversion of byte
// strings (paths, host names) into text, and trimming of Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace r42::base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `i` and advances past it. An invalid or truncated sequence, an
// overlong form or a surrogate yields U+FFFD and consumes exactly one byte.
char32_t decode(std::string_view s, std::size_t& i);

void append(std::string& out, char32_t cp);

bool valid(std::string_view s);

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view s);

// Unicode's White_Space property.
bool is_white_space(char32_t cp);

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

}  // namespace r42::base::utf8
