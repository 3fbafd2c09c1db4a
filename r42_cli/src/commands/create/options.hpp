// What the record subcommands of `create` share: their common options, the readers of their
// values on the command line and in batch files, and the debug forms of optional values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace r42::cli::commands::create_options {

// -e, --if-not-exists
cmdline::Arg if_not_exists_arg();
// -i, --id <ID>: a UUID.
cmdline::Arg id_arg(std::string help);
// -o, --owner <OWNER>: a public key in standard base64.
cmdline::Arg owner_arg(std::string help);
// --<long> <VALUE>: any text.
cmdline::Arg text_arg(std::string id, std::string long_name, std::string value_name, std::string help);

// The values of those options in a parse result; each was checked when the line was parsed.
std::optional<sdk::types::Uuid> take_id(const cmdline::Matches& matches);
std::optional<sdk::types::PublicKey> take_owner(const cmdline::Matches& matches);
std::optional<std::string> take_text(const cmdline::Matches& matches, std::string_view id);

// Batch-file values: a UUID text, a base64 owner key, a 32-hex-digit account id.
sdk::types::Uuid batch_uuid(const batch::Value& value);
sdk::types::PublicKey batch_owner(const batch::Value& value);
sdk::types::AccountId batch_account(const batch::Value& value);

// None, or Some("text") / Some(value's own debug form).
base::debug::Node text_debug(const std::optional<std::string>& text);
template <typename T>
base::debug::Node value_debug(const std::optional<T>& value) {
  return base::debug::Node::optional(value, [](const T& v) { return v.debug(); });
}

}  // namespace r42::cli::commands::create_options
