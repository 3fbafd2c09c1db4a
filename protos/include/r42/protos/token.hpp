// Offline and redeemable tokens: the bytes their signatures cover, their file form and the
// one-line text form of an offline token.
//
// A token file holds the canonical encoding of exactly one token and nothing else: no length
// prefix, no header, no trailing bytes. A reader decodes the whole file as one message.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

// Callers include "sdk/transaction/transaction.pb.h" for the messages themselves.
namespace r42::sdk::transaction {
class OfflineToken;
class OfflineToken_Data;
class RedeemableToken;
class RedeemableToken_Data;
class Signature;
class TransactionError;
}  // namespace r42::sdk::transaction

namespace r42::protos::token {

// The signed bytes of a token: its data's fields in canonical form, without a key or length
// in front (the same bytes that follow the key 0A and the length inside the token).
std::string encode_raw(const r42::sdk::transaction::OfflineToken_Data& data);
std::string encode_raw(const r42::sdk::transaction::RedeemableToken_Data& data);

// Checks a token's signature against the canonical encoding of its (decoded) data. Data
// signed in any other byte form does not verify: a default value written out, fields out of
// order, or a field that the schema lacks. Errors as r42::protos::verify reports them.
tl::expected<void, r42::sdk::transaction::TransactionError> verify(
    const r42::sdk::transaction::Signature& signature,
    const r42::sdk::transaction::OfflineToken_Data& data);
tl::expected<void, r42::sdk::transaction::TransactionError> verify(
    const r42::sdk::transaction::Signature& signature,
    const r42::sdk::transaction::RedeemableToken_Data& data);

// The content of a token file.
std::string file_content(const r42::sdk::transaction::OfflineToken& token);
std::string file_content(const r42::sdk::transaction::RedeemableToken& token);

// A token from the whole content of its file; throws DecodeError when it does not decode.
r42::sdk::transaction::OfflineToken read_offline_token(std::string_view content);
r42::sdk::transaction::RedeemableToken read_redeemable_token(std::string_view content);

// One line, without a line feed: OfflineToken { data: Some(Data { id: 1, address: [1, 2],
// account_id: [0, 9], value: 5, currency: "" }), signature: Some(Signature { public_key: [3],
// signature: [4, 5], algorithm: Ed25519 }) }
std::string text(const r42::sdk::transaction::OfflineToken& token);

}  // namespace r42::protos::token
