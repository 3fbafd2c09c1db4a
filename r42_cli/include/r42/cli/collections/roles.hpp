// The command line's printed form of a role: ids as the operator types them, the owner as
// base64 text, rules with their verbs by name, and empty fields left out.
#pragma once

#include <string>
#include <vector>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/resource_id.hpp"
#include "r42/sdk/types/role.hpp"
#include "sdk/rbac.pb.h"

namespace r42::cli::collections::roles {

// One rule of a role. Each field is left out when empty.
struct Rule {
  static constexpr std::string_view record_name = "Rule";

  std::string collection;
  std::vector<r42::sdk::Value> instance_keys;  // as stored
  std::vector<r42::sdk::Value> excluded_instance_keys;
  std::vector<std::string> verbs;  // "Read" … "Commit"

  // Throws Error "Failed to convert verb: " with "Unknown verb: <n>" for a verb number the
  // command line does not know.
  static Rule try_from(r42::sdk::Rule rule);

  void describe(sdk::output::Fields& f) const;
};

struct Role {
  static constexpr std::string_view record_name = "Role";

  sdk::types::ResourceId id;  // always written: a hyphenated UUID for 16 bytes, else hex
  std::string owner;          // base64; left out when empty
  std::string name;           // left out when empty
  std::vector<Rule> rules;    // left out when empty

  // The first rule that does not convert fails the whole role.
  static Role try_from(r42::sdk::Role role);
  static Role try_from(sdk::types::Role role);

  void describe(sdk::output::Fields& f) const;
};

}  // namespace r42::cli::collections::roles
