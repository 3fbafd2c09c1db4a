// Keeping secrets out of texts that are shown or logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace r42::base::http {

// `text` with every occurrence of a non-empty secret that stands whole replaced by "<redacted>".
// An occurrence stands whole unless a letter, a digit, an underscore or a non-ASCII byte joins
// it to the text around it on a side where the secret itself begins or ends with one (an
// apostrophe between two such bytes joins too): a secret "t" is replaced in "token t." but not
// in "to connect".
std::string redact(std::string text, const std::vector<std::string_view>& secrets);

}  // namespace r42::base::http
