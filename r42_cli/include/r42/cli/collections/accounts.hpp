// The command line's printed form of an account-metadata record: every field a text, the id as
// lower-case hex whatever its length.
#pragma once

#include <string>
#include <string_view>

#include "r42/sdk/output/value.hpp"

namespace r42::sdk::model {
class AccountMetadata;
}

namespace r42::cli::collections::accounts {

struct AccountMetadata {
  static constexpr std::string_view record_name = "AccountMetadata";

  std::string id;                 // always written
  std::string owner;              // base64; the rest left out when empty
  std::string name;
  std::string public_name;
  std::string profile_image_url;

  // Never fails.
  static AccountMetadata from(r42::sdk::model::AccountMetadata metadata);

  void describe(sdk::output::Fields& f) const;
};

}  // namespace r42::cli::collections::accounts
