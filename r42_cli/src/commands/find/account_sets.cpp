// `find account-sets`: account sets by name or by the owner key typed as base64.
#include <utility>

#include "args.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/base/base64.hpp"

namespace r42::cli::commands::find {

using base::debug::Node;

// Both filters are plain options with no check on their values, so an owner that is not base64 is
// refused only when `find` decodes it.
void FindAccountSetArgs::augment_args(cmdline::Command& command) {
  command.args.push_back(option("name", 'n', "Set name filter"));
  command.args.push_back(option("owner", 'o', "Set owner filter"));
  command.args.push_back(format_option("raw"));
  command.groups.push_back({"filter", {"name", "owner"}, false});
}

FindAccountSetArgs FindAccountSetArgs::read(cmdline::Matches& matches) {
  FindAccountSetArgs args;
  // An absent option leaves the field empty, and the owner is kept as the base64 text that was
  // typed.
  args.name = take_optional(matches, "name", [](std::string t) { return t; });
  args.owner = take_optional(matches, "owner", [](std::string t) { return t; });
  args.format = take_format(matches, "raw");
  return args;
}

FindAccountSetArgs FindAccountSetArgs::read_batch(const batch::Record& record) {
  FindAccountSetArgs args;
  args.name = record.optional("name", batch::text);
  args.owner = record.optional("owner", batch::text);
  // In a batch record both filters are optional texts too, and a missing format becomes Raw
  // instead of an error.
  args.format = record.or_default("format", batch::format, Format::Raw);
  return args;
}

Node FindAccountSetArgs::debug() const {
  return Node::record("FindAccountSetArgs",
                      {{"name", text_debug(name)}, {"owner", text_debug(owner)}, {"format", format_debug(format)}});
}

void FindAccountSetArgs::find(Context& context) const {
  using sdk::builders::NameOrOwnerFilter;
  // The filter comes before the client: a missing or undecodable one sends nothing.
  sdk::builders::PageBuilder<NameOrOwnerFilter> page;
  // When both are set the name wins, and the owner is then never decoded or checked.
  if (name) {
    page.filter = NameOrOwnerFilter::by_name(*name);
  } else if (owner) {
    auto key = base::base64::decode_or_throw(*owner);
    // The decoded bytes go into the filter's string one byte per char.
    page.filter = NameOrOwnerFilter::by_owner(std::string(key.begin(), key.end()));
  } else {
    throw Error("missing filter");
  }
  sdk::output::PrettyPrint::print(context.client().list_account_sets(std::move(page)), format);
}

}  // namespace r42::cli::commands::find
