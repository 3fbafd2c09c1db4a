// The role-binding view: which keys hold a role, and under which expressions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/resource_id.hpp"
#include "sdk/rbac.pb.h"

namespace r42::sdk::types {

struct RoleBinding {
  static constexpr std::string_view record_name = "RoleBinding";

  ResourceId id;
  PublicKey owner;
  std::string name;
  ResourceId role_id;  // the bound role, the message's `role`
  // Raw public keys, neither checked nor decoded; each printed as a byte string.
  std::vector<std::vector<std::uint8_t>> subjects;
  std::vector<r42::sdk::Expression> expressions;
  bool is_universal = false;

  // Never fails.
  static RoleBinding try_from(r42::sdk::RoleBinding binding);

  void describe(output::Fields& f) const;
};

}  // namespace r42::sdk::types
