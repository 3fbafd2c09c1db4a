// The bank view with its bank accounts. Conversions throw ConversionError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/resource_id.hpp"

namespace r42::sdk::model {
class Bank;
}  // namespace r42::sdk::model

namespace r42::sdk::types {

// Printed by name as the enumeration "BankAccountType".
enum class BankAccountType : std::uint8_t { CentralBankDigitalCurrency, DigitalRegulatedMoney };

std::string_view to_string(BankAccountType type) noexcept;
void write_to(output::Serializer& s, BankAccountType type);

struct BankAccount {
  static constexpr std::string_view record_name = "BankAccount";

  AccountId id;
  BankAccountType account_type = BankAccountType::CentralBankDigitalCurrency;

  void describe(output::Fields& f) const;
  friend bool operator==(const BankAccount&, const BankAccount&) = default;
};

struct Bank {
  static constexpr std::string_view record_name = "Bank";

  ResourceId id;
  PublicKey owner;
  std::string short_name;
  std::string display_name;
  std::vector<BankAccount> accounts;

  // Each bank account in order, its id before its type (CBDC 0, DRM 1, anything else
  // InvalidTransaction); the first failing one fails the bank.
  static Bank try_from(r42::sdk::model::Bank bank);

  void describe(output::Fields& f) const;
  friend bool operator==(const Bank&, const Bank&) = default;
};

}  // namespace r42::sdk::types
