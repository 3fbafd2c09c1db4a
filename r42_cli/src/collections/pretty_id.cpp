/*
 * Builds a PrettyId from a resource id given as UUID or hex text, as raw bytes, or as a batch
 * value.
 */
#include "r42/cli/collections/pretty_id.hpp"

#include "r42/cli/batch/read.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::cli::collections {

namespace {
constexpr std::string_view kNotAnId = "id must be a uuid or hex";
}

PrettyId PrettyId::from_str(std::string_view text) {
  try {
    return PrettyId(sdk::types::ResourceId::from_str(text));
  } catch (const sdk::types::AccountIdError&) {
    // Any parse failure is replaced with the one fixed message, and the parser's own detail is
    // dropped.
    throw Error(std::string(kNotAnId));
  }
}

PrettyId PrettyId::from_bytes(sdk::types::ByteView bytes) { return PrettyId(sdk::types::ResourceId::from_bytes(bytes)); }

PrettyId PrettyId::read_batch(const batch::Value& value) {
  const std::string text = batch::text(value);
  try {
    return PrettyId(sdk::types::ResourceId::from_str(text));
  } catch (const sdk::types::AccountIdError&) {
    // The batch form reports the same message through batch::refuse.
    batch::refuse(std::string(kNotAnId));
  }
}

}  // namespace r42::cli::collections
