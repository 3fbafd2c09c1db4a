/*
 * Converts stored roles and their rules into record form, and builds new rules from either a
 * nested command line or a batch-file record. A rule's command line is one text, split on
 * whitespace and parsed against a fixed command with instances, excluded-instances, collection and
 * verbs options; RuleArgs holds the result, and to_rbac_rule turns it into a protocol Rule. Verbs
 * move between enum, name and stored number through the one kVerbNames table, so its order must
 * match both the Verb enum and the stored verb numbers.
 */
#include "r42/cli/collections/roles.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "key_text.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/output/protocol.hpp"

namespace r42::cli::collections::roles {

namespace {

// A verb's position in this table is its number. verb_name, verb_from_str, read_verb_batch and
// stored_verb_name all index the table, and to_rbac_rule casts Verb straight to the protocol enum.
constexpr std::array<std::string_view, 7> kVerbNames = {"Read",     "Create",   "Update", "Delete",
                                                         "Transact", "Initiate", "Commit"};

// A stored number outside the table, such as 9, fails as "Failed to convert verb: Unknown verb:
// 9".
std::string stored_verb_name(int number) {
  if (number < 0 || static_cast<std::size_t>(number) >= kVerbNames.size()) {
    std::string unknown = "Unknown verb: " + std::to_string(number);
    throw Error("Failed to convert verb: " + unknown);
  }
  return std::string(kVerbNames[static_cast<std::size_t>(number)]);
}

// Shared by both Role::try_from overloads; one rule with an unknown verb makes the whole role
// fail.
Role from_parts(PrettyId id, std::string owner, std::string name,
                google::protobuf::RepeatedPtrField<r42::sdk::Rule>&& rules) {
  Role role{std::move(id), std::move(owner), std::move(name), {}};
  role.rules.reserve(static_cast<std::size_t>(rules.size()));
  for (auto& rule : rules) role.rules.push_back(Rule::try_from(std::move(rule)));
  return role;
}

// --- The nested command line of one rule -------------------------------------------------------

std::optional<sdk::types::Uuid> parse_uuid(std::string_view text) { return sdk::types::Uuid::parse(text); }

// Used as an option check: it returns no message on success and an error text otherwise, so every
// instance value that reaches uuids has already parsed.
std::optional<std::string> check_uuid(const std::string& text) {
  if (parse_uuid(text)) return std::nullopt;
  return "invalid UUID text";
}

std::optional<std::string> check_verb(const std::string& text) {
  try {
    verb_from_str(text);
    return std::nullopt;
  } catch (const Error& e) {
    return std::string(e.what());
  }
}

const cmdline::Command& rule_command() {
  // The command is built once, on first use, and shared by every later parse.
  static const cmdline::Command root = [] {
    cmdline::Command c;
    c.name = "r42";
    c.args = {
        cmdline::Arg::option("instances", "instances", "INSTANCES").with_short('i').make_multiple().with_check(check_uuid),
        cmdline::Arg::option("excluded_instances", "excluded-instances", "EXCLUDED_INSTANCES")
            .with_short('x')
            .make_multiple()
            .with_check(check_uuid),
        cmdline::Arg::option("collection", "collection", "COLLECTION").with_short('c').make_required(),
        cmdline::Arg::option("verbs", "verbs", "VERBS").with_short('v').make_multiple().with_check(check_verb),
    };
    return c;
  }();
  return root;
}

// An option given no times gives no value rather than an empty list; the dereference relies on
// check_uuid having accepted each text.
std::optional<std::vector<sdk::types::Uuid>> uuids(const cmdline::Matches& m, std::string_view id) {
  if (!m.contains(id) || m.count(id) == 0) return std::nullopt;
  std::vector<sdk::types::Uuid> out;
  for (const auto& text : m.values(id)) out.push_back(*parse_uuid(text));
  return out;
}

// --- Batch-file forms -------------------------------------------------------------------------

sdk::types::Uuid read_uuid_batch(const batch::Value& value) {
  auto id = parse_uuid(batch::text(value));
  // The refusal quotes the value's text.
  if (!id) batch::refuse("invalid UUID text `" + value.as_text() + "`");
  return *id;
}

template <class Read>
auto read_list(const batch::Value& value, Read read) {
  if (!value.is_seq()) batch::refuse_type(value, "a sequence");
  // The element type is whatever read returns; decltype does not call read.
  std::vector<decltype(read(value))> out;
  for (const auto& item : value.items()) out.push_back(read(item));
  return out;
}

base::debug::Node uuids_debug(const std::optional<std::vector<sdk::types::Uuid>>& ids) {
  using base::debug::Node;
  return Node::optional(ids, [](const std::vector<sdk::types::Uuid>& list) {
    std::vector<Node> items;
    for (const auto& id : list) items.push_back(id.debug());
    return Node::list(std::move(items));
  });
}

void add_keys(google::protobuf::RepeatedPtrField<r42::sdk::Value>& keys,
              const std::optional<std::vector<sdk::types::Uuid>>& ids) {
  // An absent list and an empty list both add no keys.
  if (!ids) return;
  for (const auto& id : *ids) keys.Add()->set_bytes_value(std::string(id.bytes.begin(), id.bytes.end()));
}

}  // namespace

std::string_view verb_name(Verb verb) { return kVerbNames[static_cast<std::size_t>(verb)]; }

// The match is exact and case-sensitive: "Read" works, while "read" fails with "no match".
Verb verb_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kVerbNames.size(); ++i) {
    if (kVerbNames[i] == text) return static_cast<Verb>(i);
  }
  throw Error("no match");
}

// Batch variant names are the same as the display names.
Verb read_verb_batch(const batch::Value& value) { return static_cast<Verb>(batch::unit_variant(value, kVerbNames)); }

cmdline::Matches parse_nested(const cmdline::Command& root, std::string_view text) {
  std::vector<std::string> words;
  constexpr std::string_view kSpace = " \t\n\f\r";
  std::size_t at = 0;
  // Splits on runs of ASCII whitespace, with no quoting, so "-c accounts -v Read" gives four
  // words.
  while ((at = text.find_first_not_of(kSpace, at)) != std::string_view::npos) {
    std::size_t end = std::min(text.find_first_of(kSpace, at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  auto parsed = cmdline::parse(root, words);
  if (auto* matches = std::get_if<cmdline::Matches>(&parsed)) return std::move(*matches);
  const auto& exit = std::get<cmdline::Exit>(parsed);
  // When parsing stops with an exit, such as for help, its error text is used if there is one and
  // its normal output otherwise; trailing newlines are trimmed and the text is thrown as an Error.
  std::string message = exit.err.empty() ? exit.out : exit.err;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  throw Error(message);
}

RuleArgs RuleArgs::from_str(std::string_view text) {
  auto m = parse_nested(rule_command(), text);
  RuleArgs out;
  out.instances = uuids(m, "instances");
  out.excluded_instances = uuids(m, "excluded_instances");
  out.collection = m.value("collection").value_or("");
  // Verb texts were already accepted by check_verb, so verb_from_str matches each one here.
  for (const auto& verb : m.values("verbs")) out.verbs.push_back(verb_from_str(verb));
  return out;
}

RuleArgs RuleArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  // Field names outside these four are handled as strictness decides; the instance lists are
  // optional, while collection and verbs must be present.
  batch::Record record(value, "struct RuleArgs", {"instances", "excluded_instances", "collection", "verbs"},
                       strictness);
  auto read_ids = [](const batch::Value& v) { return read_list(v, read_uuid_batch); };
  RuleArgs out;
  out.instances = record.optional("instances", read_ids);
  out.excluded_instances = record.optional("excluded_instances", read_ids);
  out.collection = record.required("collection", batch::text);
  out.verbs = record.required("verbs", [](const batch::Value& v) { return read_list(v, read_verb_batch); });
  return out;
}

r42::sdk::Rule RuleArgs::to_rbac_rule() const {
  r42::sdk::Rule rule;
  rule.set_collection(collection);
  // Each UUID's 16 bytes become one bytes-value key; an absent list leaves the field empty.
  add_keys(*rule.mutable_instance_keys(), instances);
  add_keys(*rule.mutable_excluded_instance_keys(), excluded_instances);
  for (Verb verb : verbs) rule.add_verbs(static_cast<r42::sdk::Rule::Verb>(verb));
  return rule;
}

base::debug::Node RuleArgs::debug() const {
  using base::debug::Node;
  std::vector<Node> verb_nodes;
  for (Verb verb : verbs) verb_nodes.push_back(Node::atom(std::string(verb_name(verb))));
  return Node::record("RuleArgs", {
                                      {"instances", uuids_debug(instances)},
                                      {"excluded_instances", uuids_debug(excluded_instances)},
                                      {"collection", Node::str(collection)},
                                      {"verbs", Node::list(std::move(verb_nodes))},
                                  });
}

Rule Rule::try_from(r42::sdk::Rule rule) {
  Rule out;
  out.collection = std::move(*rule.mutable_collection());
  // Keys are moved out of the by-value rule, and verbs become names through stored_verb_name.
  out.instance_keys.assign(std::make_move_iterator(rule.mutable_instance_keys()->begin()),
                           std::make_move_iterator(rule.mutable_instance_keys()->end()));
  out.excluded_instance_keys.assign(std::make_move_iterator(rule.mutable_excluded_instance_keys()->begin()),
                                    std::make_move_iterator(rule.mutable_excluded_instance_keys()->end()));
  out.verbs.reserve(static_cast<std::size_t>(rule.verbs_size()));
  for (int verb : rule.verbs()) out.verbs.push_back(stored_verb_name(verb));
  return out;
}

void Rule::describe(sdk::output::Fields& f) const {
  // Each field is written only when non-empty.
  if (!collection.empty()) f.field("collection", collection);
  if (!instance_keys.empty()) f.field("instance_keys", instance_keys);
  if (!excluded_instance_keys.empty()) f.field("excluded_instance_keys", excluded_instance_keys);
  if (!verbs.empty()) f.field("verbs", verbs);
}

Role Role::try_from(r42::sdk::Role role) {
  return from_parts(PrettyId::from_bytes(role.id()), key_text(role.owner()), std::move(*role.mutable_name()),
                    std::move(*role.mutable_rules()));
}

Role Role::try_from(sdk::types::Role role) {
  // Rules are gathered into a RepeatedPtrField so that both overloads share from_parts.
  google::protobuf::RepeatedPtrField<r42::sdk::Rule> rules(std::make_move_iterator(role.rules.begin()),
                                                           std::make_move_iterator(role.rules.end()));
  // The owner is written as base64 of its bytes, like the stored form's owner.
  return from_parts(PrettyId::from_bytes(role.id.bytes()), key_text(role.owner.bytes()), std::move(role.name),
                    std::move(rules));
}

void Role::describe(sdk::output::Fields& f) const {
  f.field("id", id);
  if (!owner.empty()) f.field("owner", owner);
  if (!name.empty()) f.field("name", name);
  if (!rules.empty()) f.field("rules", rules);
}

}  // namespace r42::cli::collections::roles
