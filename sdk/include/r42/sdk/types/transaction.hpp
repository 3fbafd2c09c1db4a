// The transaction view: a finalized transaction sorted by its kind, printed as the enumeration
// "Transaction". Conversions throw ConversionError.
#pragma once

#include <cstdint>
#include <variant>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/account.hpp"
#include "r42/sdk/types/action.hpp"
#include "r42/sdk/types/transfer.hpp"

namespace r42::sdk {
class FinalizedTransaction;
}  // namespace r42::sdk

namespace r42::sdk::types {

class Transaction {
 public:
  // In variant order. Conversions give Transfer for all three transfer kinds; InitiateTransfer and
  // CommitTransfer print like it under their own names.
  enum class Kind : std::uint8_t { Transfer, InitiateTransfer, CommitTransfer, AccountUpdate, DocumentOperations, Action };

  // `kind` is one of the three transfer kinds.
  Transaction(Kind kind, Transfer transfer);
  explicit Transaction(AccountUpdate update) : kind_(Kind::AccountUpdate), value_(std::move(update)) {}
  explicit Transaction(Action action) : kind_(Kind::Action), value_(std::move(action)) {}
  static Transaction document_operations() { return Transaction(); }

  // Missing request or data, or data of no kind, are InvalidTransaction; then the kind picks the
  // conversion, whose failure is the result: the transfer kinds (and the token kinds, which it
  // refuses) go to Transfer, the account writes to AccountUpdate, an invoke-action to Action.
  // Document operations keep nothing and need no response.
  static Transaction try_from(r42::sdk::FinalizedTransaction finalized);

  Kind kind() const noexcept { return kind_; }
  const Transfer* transfer() const noexcept { return std::get_if<Transfer>(&value_); }
  const AccountUpdate* account_update() const noexcept { return std::get_if<AccountUpdate>(&value_); }
  const Action* action() const noexcept { return std::get_if<Action>(&value_); }

  void write_to(output::Serializer& s) const;

 private:
  Transaction() : kind_(Kind::DocumentOperations) {}

  Kind kind_;
  std::variant<std::monostate, Transfer, AccountUpdate, Action> value_;
};

}  // namespace r42::sdk::types
