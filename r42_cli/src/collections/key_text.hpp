// The text of a stored public key in the command line's record forms.
#pragma once

#include <string>

#include "r42/base/base64.hpp"
#include "r42/sdk/types/bytes.hpp"

namespace r42::cli::collections {

// Standard base64 with padding; no bytes give the empty text.
inline std::string key_text(sdk::types::ByteView bytes) { return base::base64::encode(bytes); }

}  // namespace r42::cli::collections
