// What the argument records of `find` share: their options, the reading of their values from
// the parse result and from batch files, and their debug forms.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../common.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/commands/find.hpp"
#include "r42/cli/utils.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/output/format.hpp"

namespace r42::cli::commands::find {

// --- Command line -----------------------------------------------------------------------------

// `-<s>, --<long> <VALUE>` with `id` spelled as the long name, underscores as hyphens.
cmdline::Arg option(std::string id, char short_name, std::string help);
cmdline::Arg u64_option(std::string id, char short_name, std::string help);
cmdline::Arg account_option(std::string help);
// `-f, --format <FORMAT>` with the given default and help.
cmdline::Arg format_option(std::string default_text, std::string help = "Set output format (one of 'json', 'yaml', 'raw')");

// The value of an argument that always has one (given or by default); ReadError otherwise.
std::string take_text(cmdline::Matches& matches, std::string_view id, std::optional<std::string> fallback = {});
std::uint64_t take_u64(cmdline::Matches& matches, std::string_view id, std::optional<std::string> fallback = {});
Format take_format(cmdline::Matches& matches, std::string_view fallback);
bool take_flag(cmdline::Matches& matches, std::string_view id);
// The value of an optional argument, through `parse`.
template <typename Parse>
auto take_optional(cmdline::Matches& matches, std::string_view id, Parse parse)
    -> std::optional<decltype(parse(std::string()))> {
  auto value = matches.value(id);
  if (!value) return std::nullopt;
  return parse(*value);
}

// --- Batch files ------------------------------------------------------------------------------

// A text read by `Reader` (HexAccountId, PublicKeyVisitor); any other value is refused.
template <typename Reader>
auto batch_read(const batch::Value& value) -> decltype(Reader::read("")) {
  if (!value.is_text()) batch::refuse_type(value, Reader::expecting);
  try {
    return Reader::read(value.as_text());
  } catch (const std::exception& e) {
    batch::refuse(e.what());
  }
}

// The bytes of a request field.
inline std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// --- Debug forms ------------------------------------------------------------------------------

base::debug::Node text_debug(const std::optional<std::string>& text);
template <typename T>
base::debug::Node value_debug(const std::optional<T>& value) {
  return base::debug::Node::optional(value, [](const T& v) { return v.debug(); });
}

}  // namespace r42::cli::commands::find
