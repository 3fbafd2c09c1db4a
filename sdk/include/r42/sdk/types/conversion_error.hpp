// Why a protocol message from the ledger does not convert into a record view, and the account-id
// rule that every conversion applies.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/bytes.hpp"

namespace r42::sdk::types {

// The two ways a conversion fails. The client error has the same two cases with the same texts
// and debug forms, so it wraps one of these by its kind alone.
class ConversionError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    // An account id that is not exactly 16 bytes or not a valid id; carries the AccountIdError.
    InvalidAccountId,
    // A required part missing, or a value outside its known set.
    InvalidTransaction,
  };

  ConversionError(AccountIdError error) noexcept : kind_(Kind::InvalidAccountId), account_id_error_(error) {}
  static ConversionError invalid_transaction() noexcept { return ConversionError(); }

  Kind kind() const noexcept { return kind_; }
  // The carried error of InvalidAccountId.
  std::optional<AccountIdError> account_id_error() const noexcept;
  // The AccountIdError's message, or "Invalid transaction".
  const char* what() const noexcept override;
  // `InvalidAccountId(InvalidLen)` or `InvalidTransaction`.
  base::debug::Node debug() const;

  friend bool operator==(const ConversionError& a, const ConversionError& b) noexcept {
    return a.kind_ == b.kind_ && a.account_id_error_ == b.account_id_error_;
  }

 private:
  ConversionError() noexcept : kind_(Kind::InvalidTransaction), account_id_error_(AccountIdError::Kind::InvalidLen) {}

  Kind kind_;
  AccountIdError account_id_error_;
};

// An account id inside a protocol message: exactly 16 bytes, big-endian, validated. Throws
// ConversionError carrying the AccountIdError.
AccountId account_id_from(ByteView bytes);

// Converts every message of a list (a reply, an observed batch) in order; the first failure
// fails the whole list and nothing partial is returned. A list passed as an rvalue is consumed,
// its messages moved into the conversions.
template <typename View, typename Messages>
std::vector<View> try_from_all(Messages&& messages) {
  std::vector<View> views;
  views.reserve(static_cast<std::size_t>(messages.size()));
  for (auto& message : messages) {
    if constexpr (std::is_lvalue_reference_v<Messages>) {
      views.push_back(View::try_from(message));
    } else {
      views.push_back(View::try_from(std::move(message)));
    }
  }
  return views;
}

}  // namespace r42::sdk::types
