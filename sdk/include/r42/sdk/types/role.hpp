// The role view. It has no printed form: the command line prints its own role record from it.
#pragma once

#include <string>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/resource_id.hpp"
#include "sdk/rbac.pb.h"

namespace r42::sdk::types {

struct Role {
  ResourceId id;
  PublicKey owner;
  std::string name;
  std::vector<r42::sdk::Rule> rules;  // as received

  // Never fails.
  static Role try_from(r42::sdk::Role role);

  base::debug::Node debug() const;
};

}  // namespace r42::sdk::types
