// The account-metadata view: an account's names and image.
#pragma once

#include <string>
#include <string_view>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/resource_id.hpp"

namespace r42::sdk::model {
// Declared only, so try_from can name the protocol message as a by-value parameter without this
// header including that message's definition.
class AccountMetadata;
}  // namespace r42::sdk::model

namespace r42::sdk::types {

struct AccountMetadata {
  static constexpr std::string_view record_name = "AccountMetadata";

  ResourceId id;
  PublicKey owner;
  std::string profile_image_url;
  std::string name;
  std::string public_name;

  // Never fails.
  static AccountMetadata try_from(r42::sdk::model::AccountMetadata metadata);

  void describe(output::Fields& f) const;
  // Defaulted: compares all five fields member by member, in declaration order, so two views are
  // equal only when every field matches.
  friend bool operator==(const AccountMetadata&, const AccountMetadata&) = default;
};

}  // namespace r42::sdk::types
