// The action view: a named payload that one account sent to another account or to any account.
// Conversions throw ConversionError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::sdk {
class FinalizedTransaction;
}  // namespace r42::sdk
namespace r42::sdk::transaction {
class Action;
class Target;
}  // namespace r42::sdk::transaction

namespace r42::sdk::types {

// Who may see an action: any account, or one account. Printed as the enumeration "Target":
// `Any` plainly, `Account` holding the id's text.
class Target {
 public:
  static Target any() noexcept { return Target(); }
  static Target account(AccountId id) noexcept { return Target(id); }

  // `any_account` gives Any; `account_id` the account, read by the account-id rule; neither
  // set is InvalidAccountId(MissingRoot).
  static Target try_from(const r42::sdk::transaction::Target& target);

  bool is_any() const noexcept { return !account_; }
  // The account of an Account target.
  const std::optional<AccountId>& account_id() const noexcept { return account_; }

  void write_to(output::Serializer& s) const;
  friend bool operator==(const Target&, const Target&) = default;

 private:
  Target() noexcept = default;
  explicit Target(AccountId id) noexcept : account_(id) {}

  std::optional<AccountId> account_;
};

struct Action {
  static constexpr std::string_view record_name = "Action";

  std::uint64_t tx_id = 0;
  std::vector<std::uint8_t> context_id;  // printed as lower-case hex
  std::string name;
  AccountId from_account;
  Target target = Target::any();
  std::vector<std::uint8_t> payload;  // printed as a list of numbers

  // `from_account` first, then the target: an action without a target message is
  // InvalidTransaction.
  static Action try_from(r42::sdk::transaction::Action action);
  // The action that a finalized transaction invokes: a missing response, a missing request, and
  // data that is no invoke-action are InvalidTransaction; then `from_account`, then the target
  // that the invoke-action names (Any when it names no account).
  static Action try_from(r42::sdk::FinalizedTransaction finalized);

  void describe(output::Fields& f) const;
  friend bool operator==(const Action&, const Action&) = default;
};

}  // namespace r42::sdk::types
