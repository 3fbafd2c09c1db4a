/*
 * Turns a stored account set into the command line's record form: the id bytes are copied, the
 * owner is written as base64 text and each account is decoded from big-endian bytes. The fields
 * are then written for output.
 */
#include "r42/cli/collections/account_sets.hpp"

#include <algorithm>

#include "key_text.hpp"
#include "r42/cli/error.hpp"
#include "sdk/model/model.pb.h"

namespace r42::cli::collections::account_sets {

AccountSet AccountSet::try_from(r42::sdk::model::AccountSet set) {
  AccountSet out;
  if (set.id().size() == out.id.bytes.size()) std::copy(set.id().begin(), set.id().end(), out.id.bytes.begin());
  out.owner = key_text(set.owner());
  out.accounts.reserve(static_cast<std::size_t>(set.accounts_size()));
  for (const auto& account : set.accounts()) {
    try {
      out.accounts.push_back(sdk::types::AccountId::from_be_bytes(account));
    } catch (const sdk::types::AccountIdError& e) {
      // One bad account id makes the whole conversion fail, as a command-line Error with the same
      // message.
      throw Error(e.what());
    }
  }
  return out;
}

void AccountSet::describe(sdk::output::Fields& f) const {
  f.field("id", id.to_string());
  if (!owner.empty()) f.field("owner", owner);
  if (!accounts.empty()) f.field("accounts", accounts);
}

}  // namespace r42::cli::collections::account_sets
