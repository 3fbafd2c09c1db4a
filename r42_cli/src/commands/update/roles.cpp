// `update role`.
#include "../common.hpp"
#include "../create/options.hpp"
#include "options.hpp"
#include "r42/cli/commands/update.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using collections::roles::RuleArgs;
using create_options::take_text;
using create_options::text_arg;
using create_options::text_debug;
using namespace update_options;

namespace {

// This long help is shown for `--rule` only.
constexpr const char* kRuleLongHelp =
    "IMPORTANT: When updating one or more rules for a role, ALL rules and their verbs must be entered, even those "
    "that don't change. Rules include --collections (-c), --verbs (-v) and optionally, --instances (-i). Default "
    "collections include ledger-accounts (aka \u201c"
    "account\u201d), account-metadata, roles and role-bindings. Available verbs include Read, Create, Update, "
    "Delete, Transact, Initiate, and Commit. Instances take the argument of account-metadata ID in uuid format. An "
    "option key has one argument only. E.g.  *-r 'rule -c roles -v Read -v Update -v Delete'*";

}  // namespace

// `--rule` is repeatable, and each value is checked by `RuleArgs::from_str` when the line is
// parsed.
cmdline::Command UpdateRoleArgs::command() {
  return subcommand("role", {"r"}, "Update role record",
                    {
                        record_id_arg("Record id"),
                        text_arg("name", "name", "NAME", "Update name field").with_short('n'),
                        owner_arg("Update owner field"),
                        cmdline::Arg::option("rule", "rule", "RULE")
                            .with_short('r')
                            .with_help("Set rule")
                            .with_long_help(kRuleLongHelp)
                            .make_multiple()
                            .with_check(check_with(RuleArgs::from_str)),
                    });
}

// `rule` is a plain vector, so leaving the option off and giving no rules read the same.
UpdateRoleArgs UpdateRoleArgs::read(cmdline::Matches& matches) {
  UpdateRoleArgs args;
  args.id = take_record_id(matches);
  args.name = take_text(matches, "name");
  args.owner = take_text(matches, "owner");
  for (const auto& text : matches.values("rule")) args.rule.push_back(RuleArgs::from_str(text));
  return args;
}

// A batch record must carry `rule`. An empty list there leaves the rules out of the update, just
// as an omitted option does.
UpdateRoleArgs UpdateRoleArgs::read_batch(const batch::Record& record, batch::Strictness strictness) {
  UpdateRoleArgs args;
  args.id = record.required("id", create_options::batch_uuid);
  args.name = record.optional("name", batch::text);
  args.owner = record.optional("owner", batch::text);
  args.rule = record.required("rule", batch::list_of<RuleArgs>(strictness));
  return args;
}

Node UpdateRoleArgs::debug() const {
  return Node::record(
      "UpdateRoleArgs",
      {{"id", id.debug()}, {"name", text_debug(name)}, {"owner", text_debug(owner)}, {"rule", list_debug(rule)}});
}

// The owner is decoded first. Rules reach the builder only when at least one was given, each
// converted by `to_rbac_rule` in the order given.
void UpdateRoleArgs::build_from_args(sdk::builders::DocumentUpdate<Document>& update) && {
  if (owner) update.owner(decode_key(*owner));
  if (name) update.name(std::move(*name));
  if (!rule.empty()) {
    std::vector<r42::sdk::Rule> rules;
    rules.reserve(rule.size());
    for (const auto& r : rule) rules.push_back(r.to_rbac_rule());
    update.rules(std::move(rules));
  }
  // A role's rules are merged into the stored ones, whatever this update holds.
  update.merge_repeated(true);
}

}  // namespace r42::cli::commands
