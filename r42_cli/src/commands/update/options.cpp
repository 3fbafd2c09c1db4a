/*
 * Helpers the `update` record subcommands share: their id and owner argument definitions, taking
 * the record id and repeatable values out of parsed matches, and decoding base64 key text. A bad
 * key throws Error carrying the decoder's message.
 */
#include "options.hpp"

#include <utility>

#include "../common.hpp"
#include "r42/base/base64.hpp"
#include "r42/cli/error.hpp"

namespace r42::cli::commands::update_options {

cmdline::Arg record_id_arg(std::string help) {
  return cmdline::Arg::positional_value("id", "ID")
      .with_help(std::move(help))
      .make_required()
      .with_check(check_with(sdk::types::UuidVisitor::read));
}

cmdline::Arg owner_arg(std::string help) {
  return cmdline::Arg::option("owner", "owner", "OWNER").with_short('o').with_help(std::move(help));
}

sdk::types::Uuid take_record_id(cmdline::Matches& matches) {
  return sdk::types::UuidVisitor::read(take_value(matches, "id"));
}

std::optional<std::vector<std::string>> take_list(const cmdline::Matches& matches, std::string_view id) {
  // A count of zero means the option was never given, which is reported as nullopt rather than as
  // an empty list.
  if (matches.count(id) == 0) return std::nullopt;
  return matches.values(id);
}

std::string decode_key(std::string_view text) {
  auto bytes = base::base64::decode(text);
  if (!bytes) throw Error(bytes.error().message());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace r42::cli::commands::update_options
