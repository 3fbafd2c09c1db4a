// What the record subcommands of `update` share: the record id, the owner and list options, and
// the decoding of public keys given as base64 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace r42::cli::commands::update_options {

// ID: the first positional argument, a UUID in any of its text forms; `help` may be empty.
cmdline::Arg record_id_arg(std::string help);
// -o, --owner <OWNER>: any text, decoded as base64 only when the update is built.
cmdline::Arg owner_arg(std::string help);

// The record id of a parse result; it was checked when the line was parsed.
sdk::types::Uuid take_record_id(cmdline::Matches& matches);
// The values of a repeatable option: absent when it was not given.
std::optional<std::vector<std::string>> take_list(const cmdline::Matches& matches, std::string_view id);

// A public key's bytes from standard base64 (padding optional); Error with the decoder's
// message otherwise.
std::string decode_key(std::string_view text);

// [a, b]: each value in its own debug form.
template <class T>
base::debug::Node list_debug(const std::vector<T>& values) {
  std::vector<base::debug::Node> items;
  items.reserve(values.size());
  for (const auto& value : values) items.push_back(value.debug());
  return base::debug::Node::list(std::move(items));
}

}  // namespace r42::cli::commands::update_options
