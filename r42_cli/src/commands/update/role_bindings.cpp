// `update role-binding`.
#include "../common.hpp"
#include "../create/options.hpp"
#include "options.hpp"
#include "r42/cli/commands/update.hpp"
#include "r42/cli/error.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using collections::Expression;
using create_options::take_text;
using create_options::text_arg;
using create_options::text_debug;
using namespace update_options;

namespace {

// This long help is shown for `--subject` only.
constexpr const char* kSubjectLongHelp =
    "IMPORTANT: When updating one or more subjects for a role-binding, ALL subjects must be entered, even those that "
    "don't change.";

}  // namespace

// The role and the expressions are checked when the line is parsed. Subjects are unchecked text,
// so a bad base64 subject surfaces only when the update is built.
cmdline::Command UpdateRoleBindingArgs::command() {
  return subcommand("role-binding", {"rb"}, "Update role binding record",
                    {
                        record_id_arg("Record id"),
                        text_arg("name", "name", "NAME", "Update name field").with_short('n'),
                        owner_arg("Update owner field"),
                        cmdline::Arg::option("role", "role", "ROLE")
                            .with_short('r')
                            .with_help("Update role link")
                            .with_check(check_with(sdk::types::UuidVisitor::read)),
                        cmdline::Arg::option("subject", "subject", "SUBJECT")
                            .with_aliases({"subjs"})
                            .with_help("Add subject")
                            .with_long_help(kSubjectLongHelp)
                            .make_multiple(),
                        cmdline::Arg::option("expressions", "expressions", "EXPRESSIONS")
                            .with_short('e')
                            .with_aliases({"exps"})
                            .with_help("Update guard expression")
                            .with_check(check_with(Expression::from_str)),
                    });
}

// Subject goes through `take_list`, so "not given" stays absent. The role and the expressions are
// parsed with the same readers their checks used.
UpdateRoleBindingArgs UpdateRoleBindingArgs::read(cmdline::Matches& matches) {
  UpdateRoleBindingArgs args;
  args.id = take_record_id(matches);
  args.name = take_text(matches, "name");
  args.owner = take_text(matches, "owner");
  if (auto role = matches.value("role")) args.role = sdk::types::UuidVisitor::read(*role);
  args.subject = take_list(matches, "subject");
  if (auto text = matches.value("expressions")) args.expressions = Expression::from_str(*text);
  return args;
}

// Mirrors the command line, with only `id` required. `subject` must be a list of texts, and
// `expressions` goes through `Expression::read_batch`.
UpdateRoleBindingArgs UpdateRoleBindingArgs::read_batch(const batch::Record& record, batch::Strictness strictness) {
  UpdateRoleBindingArgs args;
  args.id = record.required("id", create_options::batch_uuid);
  args.name = record.optional("name", batch::text);
  args.owner = record.optional("owner", batch::text);
  args.role = record.optional("role", create_options::batch_uuid);
  args.subject = record.optional("subject", [](const batch::Value& v) { return batch::list(v, batch::text); });
  args.expressions = record.optional("expressions", Expression::read_batch);
  return args;
}

// `subject` is rendered as a list of string nodes. The role and the expressions use their own
// debug forms.
Node UpdateRoleBindingArgs::debug() const {
  auto texts = [](const std::vector<std::string>& list) {
    std::vector<Node> items;
    items.reserve(list.size());
    for (const auto& text : list) items.push_back(Node::str(text));
    return Node::list(std::move(items));
  };
  return Node::record("UpdateRoleBindingArgs",
                      {{"id", id.debug()},
                       {"name", text_debug(name)},
                       {"owner", text_debug(owner)},
                       {"role", Node::optional(role, [](const sdk::types::Uuid& r) { return r.debug(); })},
                       {"subject", Node::optional(subject, texts)},
                       {"expressions", Node::optional(expressions, [](const Expression& e) { return e.debug(); })}});
}

// The steps run in this order: the role is refused, the owner is decoded, then each subject is
// decoded. A single bad base64 subject throws Error before `update.subjects` is called.
// `merge_repeated(true)` is set whether or not any subjects were given.
void UpdateRoleBindingArgs::build_from_args(sdk::builders::DocumentUpdate<Document>& update) && {
  // The document update has no place for the role: rather than report a change that was never
  // made, the update is refused before anything is sent.
  if (role) throw Error("changing the role of a role binding is not supported");
  if (owner) update.owner(decode_key(*owner));
  if (name) update.name(std::move(*name));
  if (subject) {
    std::vector<std::string> keys;
    keys.reserve(subject->size());
    // Each subject text becomes its key bytes, in the order given. For example, two `--subject`
    // values give two keys.
    for (const auto& text : *subject) keys.push_back(decode_key(text));
    update.subjects(std::move(keys));
  }
  if (expressions) update.expressions(expressions->to_protos());
  update.merge_repeated(true);
}

}  // namespace r42::cli::commands
