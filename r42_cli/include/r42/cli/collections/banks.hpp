// The kind of a bank's account, as the command line names it.
#pragma once

#include <cstdint>
#include <string_view>

#include "r42/cli/batch/value.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli::collections::banks {

// Numbered as the ledger's bank account reference stores it.
enum class BankAccountType : std::uint8_t { Cbdc = 0, Drm = 1 };

// "Cbdc" or "Drm": the debug form and the batch-file name.
std::string_view bank_account_type_name(BankAccountType type);
inline base::debug::Node debug(BankAccountType type) {
  return base::debug::Node::atom(std::string(bank_account_type_name(type)));
}
// "cbdc" or "drm" in any letter case; Error "no match found" otherwise.
BankAccountType bank_account_type_from_str(std::string_view text);
// A batch-file value: "Cbdc" or "Drm" exactly, or a one-entry map from the name or its number
// (0, 1) to null.
BankAccountType read_bank_account_type_batch(const batch::Value& value);

}  // namespace r42::cli::collections::banks
