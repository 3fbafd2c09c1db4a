/*
 * Maps the number stored in a TransactionError to a known code and a display name through one
 * fixed table indexed by that number. error_code, to_string and debug::transaction_error all go
 * through lookup, so a number outside 0 to 30, or one on an unnamed gap, reads as Unknown, or as
 * its bare number in the debug tree. tx_error splits a response into success or its error, and
 * TransactionFailure keeps an error together with its display text.
 */
#include "r42/protos/tx_error.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "sdk/transaction/transaction.pb.h"

namespace r42::protos {

namespace tx = r42::sdk::transaction;

namespace {

// One table row: its position is the stored number, and code is what that number reads as.
struct Named {
  TxErrorCode code;
  std::string_view text;  // empty: the number has no name
};

// Every number from 0 to 30; the gaps have no name and read as UNKNOWN.
constexpr std::array<Named, 31> kCodes{{
    {tx::TransactionError::UNKNOWN, "Unknown"},
    {tx::TransactionError::UNIMPLEMENTED, "Unimplemented"},
    {tx::TransactionError::NOT_FOUND, "NotFound"},
    {tx::TransactionError::ALREADY_EXISTS, "AlreadyExists"},
    {tx::TransactionError::UNAUTHORIZED, "Unauthorized"},
    {tx::TransactionError::BAD_REQUEST, "BadRequest"},
    {tx::TransactionError::INVALID_REQUEST_TYPE, "InvalidRequestType"},
    {tx::TransactionError::INVALID_ACCOUNT_ID, "InvalidAccountId"},
    {tx::TransactionError::INVALID_TRANSFER, "InvalidTransfer"},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::MESSAGE_TOO_LARGE, "MessageTooLarge"},
    {tx::TransactionError::INVALID_SIGNATURE, "InvalidSignature"},
    {tx::TransactionError::VERIFICATION_FAILED, "VerificationFailed"},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::REPLAY_PROTECTION, "ReplayProtection"},
    {tx::TransactionError::INVALID_EXPRESSION, "InvalidExpression"},
    {tx::TransactionError::INCORRECT_TYPE, "IncorrectType"},
    {tx::TransactionError::ACCOUNT_FROZEN, "AccountFrozen"},
    {tx::TransactionError::UNMODIFIED_STATE, "UnmodifiedState"},
    {tx::TransactionError::INSUFFICIENT_BALANCE, "InsufficientBalance"},
    {tx::TransactionError::BALANCE_OVERFLOW, "BalanceOverflow"},
    {tx::TransactionError::ACCOUNT_DEPTH_EXCEEDED, "AccountDepthExceeded"},
    {tx::TransactionError::HOLDING_LIMIT_EXCEEDED, "HoldingLimitExceeded"},
    {tx::TransactionError::UNKNOWN, {}},
    {tx::TransactionError::INVALID_TARGET, "InvalidTarget"},
}};

// The table entry of a stored number, or null for a number outside it. Reading the number as
// unsigned sends every negative one past the end.
const Named* lookup(std::int32_t number) noexcept {
  auto index = static_cast<std::uint32_t>(number);
  return index < kCodes.size() ? &kCodes[index] : nullptr;
}

}  // namespace

TxErrorCode error_code(const tx::TransactionError& error) noexcept {
  const Named* named = lookup(error.code());
  // Gap rows (9, 13 to 19, 29) carry UNKNOWN as their code, and a negative number or one past 30
  // gets UNKNOWN from the null branch.
  return named ? named->code : tx::TransactionError::UNKNOWN;
}

std::string_view to_string(TxErrorCode code) noexcept {
  const Named* named = lookup(code);
  // Row 0 holds "Unknown", so a gap, an out-of-range number and UNKNOWN itself all give that text;
  // 10 gives "MessageTooLarge", 9 gives "Unknown".
  return named && !named->text.empty() ? named->text : kCodes[0].text;
}

std::string display(const tx::TransactionError& error) {
  // The name comes through error_code, so an unnamed number prints as "Unknown" here, while the
  // debug tree below keeps the number.
  std::string out(to_string(error_code(error)));
  out += ": ";
  out += base::debug::escape_controls(error.message());
  return out;
}

namespace debug {

using base::debug::Field;
using base::debug::Node;

Node transaction_error(const tx::TransactionError& error) {
  const Named* named = lookup(error.code());
  // Reads the raw number rather than error_code: a named one becomes an atom, while a gap or
  // out-of-range number such as 9 or 42 stays a number, so the stored value is not lost.
  Node code = named && !named->text.empty() ? Node::atom(std::string(named->text))
                                            : Node::number(error.code());
  std::vector<Field> fields;
  fields.push_back({"code", std::move(code)});
  fields.push_back({"message", Node::str(error.message())});
  return Node::record("TransactionError", std::move(fields));
}

}  // namespace debug

tl::expected<tx::TransactionResponse, tx::TransactionError> tx_error(
    tx::TransactionResponse response) {
  if (response.has_error()) {
    // The error sub-message is moved out; the rest of the by-value response is dropped.
    return tl::unexpected(std::move(*response.mutable_error()));
  }
  return response;
}

// text_ is built from *error_, so this relies on error_ being declared, and therefore initialized,
// before text_. Both are shared pointers to const, so copies of them share one error and one text.
TransactionFailure::TransactionFailure(tx::TransactionError error)
    : error_(std::make_shared<const tx::TransactionError>(std::move(error))),
      text_(std::make_shared<const std::string>(display(*error_))) {}

}  // namespace r42::protos
