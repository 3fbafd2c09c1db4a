// Reading what the HTTP ledger client receives: a REST reply body or one WebSocket payload,
// decoded whole as the route's message and converted into what the client returns. Bytes in,
// a value or R42Error out; nothing here touches the network.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "r42/protos/decode.hpp"
#include "r42/sdk/convert.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/stream.hpp"

namespace r42::sdk::http {

// The reply body decoded whole as M; R42Error::Decoding when it does not decode.
template <class M>
M decode_reply(std::string_view body) {
  try {
    return protos::decode<M>(body);
  } catch (const protos::DecodeError& e) {
    R42Error::raise(R42Error(e));
  }
}

// The reply of a submission. Presence alone decides: a reply that carries an error, even an
// empty one, is R42Error::Transaction.
transaction::TransactionResponse transaction_response(std::string_view body);

// The reply of a grouping query: one list per group, an empty group included, so that the
// groups keep their places; the first transaction that does not convert, in any group, fails
// the whole reply.
std::vector<std::vector<types::Transaction>> transaction_groups(std::string_view body);

// Every transaction of an observed batch converted, in order; the first that does not convert
// fails the batch.
template <class View>
auto batch_of() {
  return [](FinalizedTransactions batch) { return into_views<View>(std::move(*batch.mutable_transactions())); };
}

// An observed message as it came.
template <class Message>
auto as_received() {
  return [](Message message) { return message; };
}

// One payload of a subscription as its stream item: decoded whole as Message, then `convert`;
// a payload that does not decode or convert is an error item.
template <class Item, class Message, class Convert>
typename Stream<Item>::Item stream_item(std::string_view payload, const Convert& convert) {
  using Result = typename Stream<Item>::Item;
  try {
    return Result(convert(decode_reply<Message>(payload)));
  } catch (const R42Error& e) {
    return Result(tl::unexpect, e);
  }
}

}  // namespace r42::sdk::http
