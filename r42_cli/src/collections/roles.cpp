#include "r42/cli/collections/roles.hpp"

#include <array>
#include <string_view>

#include "r42/cli/error.hpp"
#include "r42/sdk/output/protocol.hpp"
#include "r42/base/base64.hpp"

namespace r42::cli::collections::roles {

namespace {

constexpr std::array<std::string_view, 7> kVerbNames = {"Read",     "Create",   "Update", "Delete",
                                                         "Transact", "Initiate", "Commit"};

std::string verb_name(int number) {
  if (number < 0 || static_cast<std::size_t>(number) >= kVerbNames.size()) {
    std::string unknown = "Unknown verb: " + std::to_string(number);
    throw Error("Failed to convert verb: " + unknown);
  }
  return std::string(kVerbNames[static_cast<std::size_t>(number)]);
}

std::string key_text(std::string_view bytes) { return base::base64::encode(sdk::output::bytes(bytes).data); }

Role from_parts(sdk::types::ResourceId id, std::string owner, std::string name,
                google::protobuf::RepeatedPtrField<r42::sdk::Rule>&& rules) {
  Role role{std::move(id), std::move(owner), std::move(name), {}};
  role.rules.reserve(static_cast<std::size_t>(rules.size()));
  for (auto& rule : rules) role.rules.push_back(Rule::try_from(std::move(rule)));
  return role;
}

}  // namespace

Rule Rule::try_from(r42::sdk::Rule rule) {
  Rule out;
  out.collection = std::move(*rule.mutable_collection());
  out.instance_keys.assign(std::make_move_iterator(rule.mutable_instance_keys()->begin()),
                           std::make_move_iterator(rule.mutable_instance_keys()->end()));
  out.excluded_instance_keys.assign(std::make_move_iterator(rule.mutable_excluded_instance_keys()->begin()),
                                    std::make_move_iterator(rule.mutable_excluded_instance_keys()->end()));
  out.verbs.reserve(static_cast<std::size_t>(rule.verbs_size()));
  for (int verb : rule.verbs()) out.verbs.push_back(verb_name(verb));
  return out;
}

void Rule::describe(sdk::output::Fields& f) const {
  if (!collection.empty()) f.field("collection", collection);
  if (!instance_keys.empty()) f.field("instance_keys", instance_keys);
  if (!excluded_instance_keys.empty()) f.field("excluded_instance_keys", excluded_instance_keys);
  if (!verbs.empty()) f.field("verbs", verbs);
}

Role Role::try_from(r42::sdk::Role role) {
  return from_parts(sdk::types::ResourceId::from_bytes(sdk::output::bytes(role.id()).data), key_text(role.owner()),
                    std::move(*role.mutable_name()), std::move(*role.mutable_rules()));
}

Role Role::try_from(sdk::types::Role role) {
  google::protobuf::RepeatedPtrField<r42::sdk::Rule> rules(std::make_move_iterator(role.rules.begin()),
                                                           std::make_move_iterator(role.rules.end()));
  return from_parts(std::move(role.id), role.owner.to_string(), std::move(role.name), std::move(rules));
}

void Role::describe(sdk::output::Fields& f) const {
  f.field("id", id);
  if (!owner.empty()) f.field("owner", owner);
  if (!name.empty()) f.field("name", name);
  if (!rules.empty()) f.field("rules", rules);
}

}  // namespace r42::cli::collections::roles
