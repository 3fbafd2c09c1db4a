// The command line's printed form of an account set: a UUID id, the owner as base64 text and
// the accounts as 32 hex digits each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace r42::sdk::model {
class AccountSet;
}

namespace r42::cli::collections::account_sets {

struct AccountSet {
  static constexpr std::string_view record_name = "AccountSet";

  sdk::types::Uuid id;  // the nil UUID unless the stored id has exactly 16 bytes; always written
  std::string owner;    // base64; left out when empty
  std::vector<sdk::types::AccountId> accounts;  // left out when empty

  // Every account entry must be 16 bytes ("invalid length for raw ID byte slice") and a valid
  // account id; the first that is not fails the whole set with Error and the account-id
  // error's message.
  static AccountSet try_from(r42::sdk::model::AccountSet set);

  void describe(sdk::output::Fields& f) const;
};

}  // namespace r42::cli::collections::account_sets
