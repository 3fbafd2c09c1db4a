/*
 * Names the two bank account types and reads them from command-line text or batch values; kNames
 * must follow the enum's order, because both lookups index it by the enum's number.
 */
#include "r42/cli/collections/banks.hpp"

#include <array>
#include <string>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/error.hpp"

namespace r42::cli::collections::banks {

namespace {
constexpr std::array<std::string_view, 2> kNames = {"Cbdc", "Drm"};
}

std::string_view bank_account_type_name(BankAccountType type) { return kNames[static_cast<std::size_t>(type)]; }

// ASCII case is ignored, so "DRM", "drm" and "Drm" all give Drm.
BankAccountType bank_account_type_from_str(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "cbdc") return BankAccountType::Cbdc;
  if (lower == "drm") return BankAccountType::Drm;
  throw Error("no match found");
}

BankAccountType read_bank_account_type_batch(const batch::Value& value) {
  return static_cast<BankAccountType>(batch::unit_variant(value, kNames));
}

}  // namespace r42::cli::collections::banks
