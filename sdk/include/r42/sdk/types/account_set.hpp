// The account-set view: a named list of accounts. Conversions throw ConversionError.
#pragma once

#include <string_view>
#include <vector>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/resource_id.hpp"

namespace r42::sdk::model {
class AccountSet;
}  // namespace r42::sdk::model

namespace r42::sdk::types {

struct AccountSet {
  static constexpr std::string_view record_name = "AccountSet";

  ResourceId id;
  PublicKey owner;
  std::vector<AccountId> accounts;

  // Every account id in order; the first that does not read fails the set.
  static AccountSet try_from(r42::sdk::model::AccountSet set);

  void describe(output::Fields& f) const;
  friend bool operator==(const AccountSet&, const AccountSet&) = default;
};

}  // namespace r42::sdk::types
