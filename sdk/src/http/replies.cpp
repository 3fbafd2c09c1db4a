/*
 * Decodes HTTP reply bodies into a transaction response, raising its error if one is set, or into
 * lists of transaction views, one per group.
 */
#include "r42/sdk/http/replies.hpp"

namespace r42::sdk::http {

transaction::TransactionResponse transaction_response(std::string_view body) {
  auto response = decode_reply<transaction::TransactionResponse>(body);
  // Having an error field set is enough to raise, even an empty one.
  if (response.has_error()) R42Error::raise(R42Error(response.error()));
  return response;
}

std::vector<std::vector<types::Transaction>> transaction_groups(std::string_view body) {
  auto reply = decode_reply<GroupedFinalizedTransactions>(body);
  std::vector<std::vector<types::Transaction>> groups;
  groups.reserve(static_cast<std::size_t>(reply.groups_size()));
  for (auto& group : *reply.mutable_groups()) {
    // Empty groups stay in the output, so positions match the reply. The first transaction that
    // fails to convert fails the whole call.
    groups.push_back(into_views<types::Transaction>(std::move(*group.mutable_transactions())));
  }
  return groups;
}

}  // namespace r42::sdk::http
