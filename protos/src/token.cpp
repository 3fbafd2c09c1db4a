/*
 * Verifies, serialises and reads offline and redeemable tokens. A token's data part is checked by
 * encoding it to bytes and handing them with the signature to the generic verify; whole tokens are
 * written as their encoded bytes for file content and read back with decode; text gives a compact
 * debug rendering of an offline token.
 */
#include "r42/protos/token.hpp"

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/protos/message_debug.hpp"
#include "r42/protos/signature.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::protos::token {

namespace tx = r42::sdk::transaction;

// A message's own encoding is its fields without a key or length prefix.
std::string encode_raw(const tx::OfflineToken_Data& data) { return encode_to_vec(data); }
std::string encode_raw(const tx::RedeemableToken_Data& data) { return encode_to_vec(data); }

tl::expected<void, tx::TransactionError> verify(const tx::Signature& signature,
                                                const tx::OfflineToken_Data& data) {
  // The signed bytes are the data's own encoding, so signer and verifier must encode identically
  // or a valid signature fails.
  return r42::protos::verify(signature, encode_raw(data));
}

tl::expected<void, tx::TransactionError> verify(const tx::Signature& signature,
                                                const tx::RedeemableToken_Data& data) {
  return r42::protos::verify(signature, encode_raw(data));
}

std::string file_content(const tx::OfflineToken& token) { return encode_to_vec(token); }
std::string file_content(const tx::RedeemableToken& token) { return encode_to_vec(token); }

tx::OfflineToken read_offline_token(std::string_view content) {
  return decode<tx::OfflineToken>(content);
}

tx::RedeemableToken read_redeemable_token(std::string_view content) {
  return decode<tx::RedeemableToken>(content);
}

std::string text(const tx::OfflineToken& token) { return debug::message(token).compact(); }

}  // namespace r42::protos::token
