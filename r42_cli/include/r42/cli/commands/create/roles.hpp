// The arguments of `create role` and `create role-binding`: their command lines, batch-file
// forms, debug forms, and the access-control documents built from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/collections/expression.hpp"
#include "r42/cli/collections/pretty_id.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/uuid.hpp"
#include "sdk/rbac.pb.h"

namespace r42::cli::commands {

// `create role` (hidden alias `r`).
struct CreateRoleArgs {
  bool if_not_exists = false;
  std::optional<sdk::types::Uuid> id;
  std::string name;  // empty when not given
  std::optional<sdk::types::PublicKey> owner;
  std::vector<collections::roles::RuleArgs> rule;  // one or more, in the order given

  // --rule is required and repeatable; its long help shows under --help.
  static cmdline::Command command();
  static CreateRoleArgs read(cmdline::Matches& matches);
  // if_not_exists (false if left out), id, name (empty if left out), owner, rule (a sequence of
  // rules; required).
  static CreateRoleArgs read_batch(const batch::Value& value, batch::Strictness strictness);
  // CreateRoleArgs { if_not_exists: false, id: None, name: "", owner: None, rule: [RuleArgs { … }] }
  base::debug::Node debug() const;
  // Id and owner as document_id and document_owner; the rules converted one by one, in order,
  // nothing merged. Never fails.
  r42::sdk::Role build_from_options(std::string default_owner) &&;

  friend bool operator==(const CreateRoleArgs&, const CreateRoleArgs&) = default;
};

// `create role-binding` (hidden alias `rb`).
struct CreateRoleBindingArgs {
  bool if_not_exists = false;
  std::optional<sdk::types::Uuid> id;
  std::string name;  // empty when not given
  std::optional<sdk::types::PublicKey> owner;
  collections::PrettyId role;
  std::vector<std::string> subject;  // base64 texts as typed, in order; decoded by the build
  std::optional<collections::Expression> expressions;
  bool is_universal = false;

  static cmdline::Command command();
  static CreateRoleBindingArgs read(cmdline::Matches& matches);
  // if_not_exists (false if left out), id, name (empty if left out), owner, role (a record id
  // text; required), subject (a sequence of texts, empty if left out), expressions (a map of
  // collection names to guard texts), is_universal (required).
  static CreateRoleBindingArgs read_batch(const batch::Value& value, batch::Strictness strictness);
  // CreateRoleBindingArgs { if_not_exists: false, id: None, name: "", owner: None, role: Hex(…), … }
  base::debug::Node debug() const;
  // Each subject decoded as standard base64 (padding optional); the first that does not decode
  // fails the build with Error carrying the decoder's message. One expression per collection,
  // in collection order; the role id's bytes as they are.
  r42::sdk::RoleBinding build_from_options(std::string default_owner) &&;

  friend bool operator==(const CreateRoleBindingArgs&, const CreateRoleBindingArgs&) = default;
};

}  // namespace r42::cli::commands
