/*
 * Turns stored account metadata into text fields, with the id as hex and the owner as base64, and
 * writes them for output; every empty field except the id is left out.
 */
#include "r42/cli/collections/accounts.hpp"

#include "key_text.hpp"
#include "r42/sdk/types/hex.hpp"
#include "sdk/model/model.pb.h"

namespace r42::cli::collections::accounts {

AccountMetadata AccountMetadata::from(r42::sdk::model::AccountMetadata metadata) {
  // The metadata is taken by value, so its three strings are moved out of it rather than copied.
  return AccountMetadata{sdk::types::hex_encode(metadata.id()), key_text(metadata.owner()),
                         std::move(*metadata.mutable_name()), std::move(*metadata.mutable_public_name()),
                         std::move(*metadata.mutable_profile_image_url())};
}

void AccountMetadata::describe(sdk::output::Fields& f) const {
  f.field("id", id);
  if (!owner.empty()) f.field("owner", owner);
  if (!name.empty()) f.field("name", name);
  if (!public_name.empty()) f.field("public_name", public_name);
  if (!profile_image_url.empty()) f.field("profile_image_url", profile_image_url);
}

}  // namespace r42::cli::collections::accounts
