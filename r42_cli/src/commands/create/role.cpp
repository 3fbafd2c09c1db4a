/*
 * Defines the `create role` and `create role-binding` subcommands and turns their input into
 * ledger records. Each args type is filled either by read, from a command line already checked
 * against the option list that command() declares, or by read_batch, from one batch-file record;
 * debug gives its printable form. build_from_options then consumes the args and produces the sdk
 * Role or RoleBinding message. It can only be called on an rvalue, and the caller supplies the
 * owner to use when none was given.
 */
#include "../common.hpp"
#include "options.hpp"
#include "r42/base/base64.hpp"
#include "r42/cli/commands/create/records.hpp"
#include "r42/cli/commands/create/roles.hpp"
#include "r42/cli/error.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using collections::Expression;
using collections::PrettyId;
using collections::roles::RuleArgs;
using namespace create_options;

namespace {

// Each --rule value is itself a small command line parsed by RuleArgs::from_str, so the example
// passes a whole rule quoted as one shell word.
constexpr const char* kRuleLongHelp =
    "Rules include --collections (-c), --verbs (-v) and optionally, --instances (-i). Default collections include "
    "ledger-accounts (aka \u201caccount\u201d), account-metadata, roles and role-bindings. Available verbs include "
    "Read, Create, Update, Delete, Transact, Initiate, and Commit. Instances take the argument of account-metadata ID "
    "in uuid format. An option key has one argument only. E.g.  *-r 'rule -c roles -v Read -v Update -v Delete'*";

// The shared --name text option, with -n added as its short form; both subcommands in this file
// use it.
cmdline::Arg name_arg(std::string help) {
  return text_arg("name", "name", "NAME", std::move(help)).with_short('n');
}

}  // namespace

cmdline::Command CreateRoleArgs::command() {
  // Every --rule value is checked with RuleArgs::from_str at parse time, so a malformed rule is
  // rejected before read runs. make_multiple lets -r repeat, one rule per occurrence.
  return subcommand("role", {"r"}, "Create a new RBAC role record on the ledger",
                    {
                        if_not_exists_arg(),
                        id_arg("Set record uuid"),
                        name_arg("Set name of role"),
                        owner_arg("Set owner of the role record"),
                        cmdline::Arg::option("rule", "rule", "RULE")
                            .with_short('r')
                            .with_help("Set rule")
                            .with_long_help(kRuleLongHelp)
                            .make_required()
                            .make_multiple()
                            .with_check(check_with(RuleArgs::from_str)),
                    });
}

CreateRoleArgs CreateRoleArgs::read(cmdline::Matches& matches) {
  CreateRoleArgs args;
  args.if_not_exists = matches.flag("if_not_exists");
  args.id = take_id(matches);
  // A missing --name becomes the empty string rather than staying absent, so the record always
  // gets a name set.
  args.name = take_text(matches, "name").value_or("");
  args.owner = take_owner(matches);
  // These values already passed the same from_str check at parse time, so this re-parses text
  // known to be valid. The order of the -r options is kept in args.rule.
  for (const auto& text : matches.values("rule")) args.rule.push_back(RuleArgs::from_str(text));
  // The option is declared required; this keeps the rule that a role read here has at least one
  // rule even if the parse result carries no values.
  if (args.rule.empty()) throw cmdline::ReadError::missing_argument("rule");
  return args;
}

CreateRoleArgs CreateRoleArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  // The listed names are the fields the record accepts; how other fields are treated depends on
  // strictness.
  batch::Record record(value, "struct CreateRoleArgs", {"if_not_exists", "id", "name", "owner", "rule"}, strictness);
  CreateRoleArgs args;
  // In a batch record, if_not_exists and name may be left out and default to false and "", and id
  // and owner may be absent. rule must be present, as a list parsed element by element under the
  // same strictness; nothing here refuses an empty list.
  args.if_not_exists = record.or_default("if_not_exists", batch::boolean, false);
  args.id = record.optional("id", batch_uuid);
  args.name = record.or_default("name", batch::text, std::string());
  args.owner = record.optional("owner", batch_owner);
  args.rule = record.required("rule", batch::list_of<RuleArgs>(strictness));
  return args;
}

Node CreateRoleArgs::debug() const {
  std::vector<Node> rules;
  rules.reserve(rule.size());
  for (const auto& r : rule) rules.push_back(r.debug());
  // Field names and order follow the struct, with optional fields shown as None or Some(...)
  // through value_debug.
  return Node::record("CreateRoleArgs", {{"if_not_exists", Node::boolean(if_not_exists)},
                                         {"id", value_debug(id)},
                                         {"name", Node::str(name)},
                                         {"owner", value_debug(owner)},
                                         {"rule", Node::list(std::move(rules))}});
}

// Consumes the args: name is moved into the message, so the object must not be used afterwards. id
// goes through document_id, and owner goes with default_owner to document_owner for the case where
// no --owner was given.
r42::sdk::Role CreateRoleArgs::build_from_options(std::string default_owner) && {
  r42::sdk::Role doc;
  doc.set_id(document_id(id));
  doc.set_owner(document_owner(owner, std::move(default_owner)));
  doc.set_name(std::move(name));
  // Protobuf's Reserve takes an int, hence the cast. Rules are converted to RBAC rules in the
  // order they were given.
  doc.mutable_rules()->Reserve(static_cast<int>(rule.size()));
  for (const auto& r : rule) *doc.add_rules() = r.to_rbac_rule();
  return doc;
}

cmdline::Command CreateRoleBindingArgs::command() {
  // At parse time the role is checked as a PrettyId and the expressions as an Expression. subject
  // has no check, so a subject that is not base64 is only caught in build_from_options.
  return subcommand(
      "role-binding", {"rb"}, "Create a new RBAC role binding record on the ledger",
      {
          if_not_exists_arg(),
          id_arg("Set record uuid"),
          name_arg("Set role binding name"),
          owner_arg("Set owner of the role record"),
          cmdline::Arg::option("role", "role", "ROLE")
              .with_short('r')
              .with_help("Link role binding to a role record")
              .make_required()
              .with_check(check_with(PrettyId::from_str)),
          text_arg("subject", "subject", "SUBJECT", "Set subject (public key)").with_aliases({"subjs"}).make_multiple(),
          cmdline::Arg::option("expressions", "expressions", "EXPRESSIONS")
              .with_short('g')
              .with_aliases({"exps"})
              .with_help("Set extra guard expressions (TVX4 syntax)")
              .with_check(check_with(Expression::from_str)),
          cmdline::Arg::flag("is_universal", "is-universal")
              .with_short('u')
              .with_aliases({"universal"})
              .with_help("Sets role binding to be used by any public key. Default: False"),
      });
}

CreateRoleBindingArgs CreateRoleBindingArgs::read(cmdline::Matches& matches) {
  CreateRoleBindingArgs args;
  args.if_not_exists = matches.flag("if_not_exists");
  args.id = take_id(matches);
  args.name = take_text(matches, "name").value_or("");
  args.owner = take_owner(matches);
  // The role's text passed the PrettyId check at parse time and is parsed again here.
  args.role = PrettyId::from_str(take_value(matches, "role"));
  args.subject = matches.values("subject");
  // expressions takes one value; when it is absent, args.expressions stays empty.
  if (auto text = matches.value("expressions")) args.expressions = Expression::from_str(*text);
  // On the command line, a missing -u means false.
  args.is_universal = matches.flag("is_universal");
  return args;
}

CreateRoleBindingArgs CreateRoleBindingArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct CreateRoleBindingArgs",
                       {"if_not_exists", "id", "name", "owner", "role", "subject", "expressions", "is_universal"},
                       strictness);
  CreateRoleBindingArgs args;
  args.if_not_exists = record.or_default("if_not_exists", batch::boolean, false);
  args.id = record.optional("id", batch_uuid);
  args.name = record.or_default("name", batch::text, std::string());
  args.owner = record.optional("owner", batch_owner);
  args.role = record.required("role", PrettyId::read_batch);
  // subject may be omitted and then becomes an empty list; each element is read as text.
  args.subject = record.or_default(
      "subject", [](const batch::Value& v) { return batch::list(v, batch::text); }, std::vector<std::string>());
  args.expressions = record.optional("expressions", Expression::read_batch);
  // Unlike the command line, a batch record must state is_universal explicitly.
  args.is_universal = record.required("is_universal", batch::boolean);
  return args;
}

Node CreateRoleBindingArgs::debug() const {
  std::vector<Node> subjects;
  subjects.reserve(subject.size());
  for (const auto& s : subject) subjects.push_back(Node::str(s));
  return Node::record("CreateRoleBindingArgs", {{"if_not_exists", Node::boolean(if_not_exists)},
                                                {"id", value_debug(id)},
                                                {"name", Node::str(name)},
                                                {"owner", value_debug(owner)},
                                                {"role", role.debug()},
                                                {"subject", Node::list(std::move(subjects))},
                                                {"expressions", value_debug(expressions)},
                                                {"is_universal", Node::boolean(is_universal)}});
}

r42::sdk::RoleBinding CreateRoleBindingArgs::build_from_options(std::string default_owner) && {
  r42::sdk::RoleBinding doc;
  // Subjects are decoded first, so a subject that is not base64 throws Error with the decoder's
  // message before any other field is set, and the partly built message is dropped. Each decoded
  // key is stored as raw bytes; for example, a 44-character base64 key becomes 32 bytes.
  doc.mutable_subjects()->Reserve(static_cast<int>(subject.size()));
  for (const auto& text : subject) {
    auto bytes = base::base64::decode(text);
    if (!bytes) throw Error(bytes.error().message());
    doc.add_subjects(std::string(bytes->begin(), bytes->end()));
  }
  doc.set_id(document_id(id));
  doc.set_owner(document_owner(owner, std::move(default_owner)));
  doc.set_name(std::move(name));
  // The role is stored as the raw bytes of the PrettyId, not as its text form.
  auto role_bytes = role.bytes();
  doc.set_role(std::string(role_bytes.begin(), role_bytes.end()));
  // One Expression may expand into several protos, and all are appended in order. With no
  // expressions the repeated field stays empty.
  if (expressions) {
    for (auto& expression : expressions->to_protos()) *doc.add_expressions() = std::move(expression);
  }
  doc.set_is_universal(is_universal);
  return doc;
}

}  // namespace r42::cli::commands
