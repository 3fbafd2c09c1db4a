// The command line's printed form of a role binding: ids as the operator types them, subjects
// as base64 text, the guard expressions as a map. The binding's owner is not shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "r42/cli/collections/expression.hpp"
#include "r42/cli/collections/pretty_id.hpp"
#include "r42/sdk/output/value.hpp"
#include "sdk/rbac.pb.h"

namespace r42::cli::collections::role_bindings {

struct RoleBinding {
  static constexpr std::string_view record_name = "RoleBinding";

  PrettyId id;                        // always written
  std::string name;                   // left out when empty
  PrettyId role;                      // always written
  std::vector<std::string> subjects;  // base64; left out when empty
  Expression expressions;             // always written, also when empty
  bool is_universal = false;          // always written

  // Never fails. A later expression for a collection replaces an earlier one.
  static RoleBinding from(r42::sdk::RoleBinding binding);

  void describe(sdk::output::Fields& f) const;
};

}  // namespace r42::cli::collections::role_bindings
