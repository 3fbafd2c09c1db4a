/*
 * ConversionError holds either the invalid-transaction kind or a wrapped AccountIdError; its
 * accessor, message and debug form all branch on the kind. account_id_from rewraps AccountIdError
 * from byte parsing, so callers only see ConversionError.
 */
#include "r42/sdk/types/conversion_error.hpp"

namespace r42::sdk::types {

std::optional<AccountIdError> ConversionError::account_id_error() const noexcept {
  if (kind_ != Kind::InvalidAccountId) return std::nullopt;
  return account_id_error_;
}

const char* ConversionError::what() const noexcept {
  // For the wrapped kind, the message is the inner error's own text.
  return kind_ == Kind::InvalidAccountId ? account_id_error_.what() : "Invalid transaction";
}

base::debug::Node ConversionError::debug() const {
  using base::debug::Node;
  if (kind_ == Kind::InvalidTransaction) return Node::atom("InvalidTransaction");
  return Node::tuple("InvalidAccountId", {account_id_error_.debug()});
}

AccountId account_id_from(ByteView bytes) {
  try {
    return AccountId::from_be_bytes(bytes);
  } catch (const AccountIdError& e) {
    throw ConversionError(e);
  }
}

}  // namespace r42::sdk::types
