// `find account-metadata`, and the name-or-owner arguments it shares with `find accounts`.
#include <utility>

#include "args.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands::find {

using protos::debug::Node;
using sdk::types::PublicKey;

void NameOrOwnerArgs::augment_args(cmdline::Command& command) {
  command.args.push_back(option("name", 'n', "Set name filter"));
  command.args.push_back(
      option("owner", 'o', "Set owner filter").with_check(check_with([](const std::string& t) {
        return PublicKey::from_str(t);
      })));
  command.args.push_back(format_option("raw"));
  command.groups.push_back({"filter", {"name", "owner"}, false});
}

NameOrOwnerArgs NameOrOwnerArgs::read(cmdline::Matches& matches) {
  NameOrOwnerArgs args;
  args.name = take_optional(matches, "name", [](std::string t) { return t; });
  args.owner = take_optional(matches, "owner", [](const std::string& t) { return PublicKey::from_str(t); });
  args.format = take_format(matches, "raw");
  return args;
}

NameOrOwnerArgs NameOrOwnerArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct FindAccountArgs", {"name", "owner", "format"}, strictness);
  NameOrOwnerArgs args;
  args.name = record.optional("name", batch::text);
  args.owner = record.optional("owner", batch_read<sdk::types::PublicKeyVisitor>);
  args.format = record.or_default("format", batch::format, Format::Raw);
  return args;
}

Node NameOrOwnerArgs::debug() const {
  return Node::record("FindAccountArgs",
                      {{"name", text_debug(name)}, {"owner", value_debug(owner)}, {"format", format_debug(format)}});
}

sdk::builders::PageBuilder<sdk::builders::NameOrOwnerFilter> NameOrOwnerArgs::filter_from_options() const {
  using sdk::builders::NameOrOwnerFilter;
  if (name) return {NameOrOwnerFilter::by_name(*name)};
  if (owner) return {NameOrOwnerFilter::by_owner(std::string(owner->bytes().begin(), owner->bytes().end()))};
  throw Error("missing filter");
}

namespace accounts {

void FindAccountArgs::find(Context& context) const {
  // The client comes first: without a server, that is the error reported.
  auto& client = context.client();
  sdk::output::PrettyPrint::print(client.list_account_metadata(filter_from_options()), format);
}

}  // namespace accounts

}  // namespace r42::cli::commands::find
