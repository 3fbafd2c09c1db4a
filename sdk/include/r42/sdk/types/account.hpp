// The account views: an indexed account (`Account`), an account's details (`AccountInfo`) and one
// change of an account from the live stream (`AccountUpdate`). Conversions throw ConversionError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/system_time.hpp"

namespace r42::sdk {
class FinalizedTransaction;
}  // namespace r42::sdk
namespace r42::sdk::model {
class AccountInfo;
}  // namespace r42::sdk::model
namespace r42::sdk::transaction {
class IndexedAccount;
class TransactionData;
}  // namespace r42::sdk::transaction

namespace r42::sdk::types {

// The counters of an issuance account.
struct Issuance {
  static constexpr std::string_view record_name = "Issuance";

  std::uint64_t balance = 0;            // issued balance
  std::uint64_t issuance_accounts = 0;  // non-leaf children
  std::uint64_t holding_accounts = 0;   // leaf children

  void describe(output::Fields& f) const;
  friend bool operator==(const Issuance&, const Issuance&) = default;
};

struct Account {
  static constexpr std::string_view record_name = "Account";

  AccountId id;
  std::uint64_t balance = 0;
  bool frozen = false;
  std::string code;
  std::uint32_t decimals = 0;
  std::uint64_t balance_limit = 0;
  std::optional<Issuance> issuance;

  // A missing instrument first (InvalidTransaction), then the id. The instrument's description
  // is not kept.
  static Account try_from(r42::sdk::transaction::IndexedAccount indexed);

  void describe(output::Fields& f) const;
  friend bool operator==(const Account&, const Account&) = default;
};

// An account's details. It has no printed form: commands print their own records from it.
struct AccountInfo {
  AccountId account_id;
  // For an account without a parent, the account's own id.
  AccountId parent_account_id;
  std::string public_name;
  std::string profile_image_url;
  std::string code;
  std::uint32_t decimal_places = 0;

  // The account id, then the parent id: empty means none, 16 bytes are read as an id, any
  // other length is InvalidLen.
  static AccountInfo try_from(r42::sdk::model::AccountInfo info);

  base::debug::Node debug() const;
  friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};

// What changed in an account, printed as the enumeration "AccountUpdateType" whose variants carry
// named fields.
class AccountUpdateType {
 public:
  struct SetFrozen {
    AccountId account_id;
    bool is_frozen = false;
    friend bool operator==(const SetFrozen&, const SetFrozen&) = default;
  };
  struct SetBalanceLimit {
    AccountId account_id;
    std::uint64_t limit = 0;
    friend bool operator==(const SetBalanceLimit&, const SetBalanceLimit&) = default;
  };
  struct SetInstrument {
    AccountId account_id;
    std::string code;
    std::uint32_t decimals = 0;
    friend bool operator==(const SetInstrument&, const SetInstrument&) = default;
  };
  // The id of the created account, when the response named a valid one.
  struct NewAccount {
    std::optional<AccountId> account_id;
    friend bool operator==(const NewAccount&, const NewAccount&) = default;
  };
  using Value = std::variant<SetFrozen, SetBalanceLimit, SetInstrument, NewAccount>;

  // From any of the four variants.
  template <typename V>
    requires std::is_constructible_v<Value, V&&>
  AccountUpdateType(V&& value) : value_(std::forward<V>(value)) {}

  // By the kind of the transaction data: the four account writes convert, every other kind (or
  // none) is InvalidTransaction. `created` (the response's created id) is read only for an
  // account creation, and an id there that does not read leaves the new account's id absent.
  static AccountUpdateType try_from(const r42::sdk::transaction::TransactionData& data, std::string_view created);

  const Value& value() const noexcept { return value_; }
  void write_to(output::Serializer& s) const;
  friend bool operator==(const AccountUpdateType&, const AccountUpdateType&) = default;

 private:
  Value value_;
};

// One change of an account, from a finalized transaction.
struct AccountUpdate {
  static constexpr std::string_view record_name = "AccountUpdate";

  std::uint64_t tx_id = 0;
  std::vector<std::uint8_t> context_id;  // printed as lower-case hex
  bool success = false;                  // the response carries no error
  SystemTime timestamp;
  AccountUpdateType update_type{AccountUpdateType::NewAccount{}};

  // A missing response, then a missing request, then missing or unset data are
  // InvalidTransaction; then AccountUpdateType::try_from.
  static AccountUpdate try_from(r42::sdk::FinalizedTransaction finalized);

  void describe(output::Fields& f) const;
  friend bool operator==(const AccountUpdate&, const AccountUpdate&) = default;
};

}  // namespace r42::sdk::types
