// Transaction errors: how the ledger says that a transaction failed, the names of its codes,
// and the texts the client shows for them.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "r42/base/debug.hpp"

// Callers include "sdk/transaction/transaction.pb.h" for the messages themselves.
namespace r42::sdk::transaction {
class TransactionError;
class TransactionResponse;
enum TransactionError_Code : int;
}  // namespace r42::sdk::transaction

namespace r42::protos {

using TxErrorCode = r42::sdk::transaction::TransactionError_Code;

// The stored code number read as a code: every number without a name (9, 13 to 19, 29,
// anything negative or above 30) is UNKNOWN.
TxErrorCode error_code(const r42::sdk::transaction::TransactionError& error) noexcept;

// The text form of a code: "Unknown", "NotFound", "AlreadyExists", ... A value without a name
// reads as "Unknown".
std::string_view to_string(TxErrorCode code) noexcept;

// "{code}: {message}" with the code's text form and the ledger's message as it is, its control
// characters escaped (base::debug::escape_controls).
std::string display(const r42::sdk::transaction::TransactionError& error);

namespace debug {
// TransactionError { code: AlreadyExists, message: "..." }; a code without a name shows as its
// number.
base::debug::Node transaction_error(const r42::sdk::transaction::TransactionError& error);
}  // namespace debug

// A response whose `error` is present is a failure, whatever else it holds; its error comes
// back exactly as decoded and the rest of the response is dropped. Otherwise the response
// comes back unchanged.
tl::expected<r42::sdk::transaction::TransactionResponse, r42::sdk::transaction::TransactionError>
tx_error(r42::sdk::transaction::TransactionResponse response);

// A transaction error carried as a failure; its text is the display form and it has no cause.
class TransactionFailure : public std::exception {
 public:
  explicit TransactionFailure(r42::sdk::transaction::TransactionError error);

  const r42::sdk::transaction::TransactionError& error() const noexcept { return *error_; }
  const char* what() const noexcept override { return text_->c_str(); }

 private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const r42::sdk::transaction::TransactionError> error_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace r42::protos
