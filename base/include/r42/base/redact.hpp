// Keeping secrets out of texts that are shown or logged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace r42::base::http {

// Secrets shorter than this are matched as whole words only; longer ones wherever they stand.
inline constexpr std::size_t kRedactAnywhereFrom = 12;

// `text` with every occurrence of a non-empty secret replaced by "<redacted>", and with it the
// form it takes inside a JSON string (as a JSON writer escapes it: `\"`, `\\`, \b \f \n \r \t,
// the other C0 controls as \u00xx) and every percent-encoded form: any of its bytes, all or
// some, written as "%" and two hex digits of either case, and a space also as "+" where a "+"
// of the secret stands as "%2B" (a form decoder's reading) or "+" as itself (a URL decoder's).
// A "%" without two hex digits after it stands for itself. Where occurrences overlap, the bytes
// of all of them go under one "<redacted>", so no part of a secret is left.
//
// A secret of kRedactAnywhereFrom bytes or more is replaced wherever it occurs, glued to other
// text or not. A shorter one (and each of its forms) is replaced only where it stands whole as a
// percent-decoder reads the text, since a short secret inside a word is likely chance: an
// occurrence stands whole unless a letter, a digit, an underscore or a non-ASCII byte joins it
// to the text around it on a side where it begins or ends with one (an apostrophe between two
// such bytes joins too), encoded or not: a secret "t" is replaced in "token t." and "token%20t"
// but not in "to connect", and "abc" neither in "xyz%61bc" nor in "abc%41".
//
// The time taken grows with the length of the text and of the secrets, never with their
// product, whatever the text holds.
std::string redact(std::string text, const std::vector<std::string_view>& secrets);

}  // namespace r42::base::http
