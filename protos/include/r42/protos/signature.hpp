// Checking a Signature (public key, signature bytes, algorithm) over the exact bytes that
// were signed: endorsements, offline and redeemable tokens.
#pragma once

#include <string_view>

#include <tl/expected.hpp>

// Callers include "sdk/transaction/transaction.pb.h" for the messages themselves.
namespace r42::sdk::transaction {
class Signature;
class TransactionError;
}  // namespace r42::sdk::transaction

namespace r42::protos {

// Checks `signature` over `message`, with the public key and the algorithm it carries:
// - algorithm 0: ECDSA P-256 over the SHA-256 digest of the message, a DER signature and the
//   65-byte uncompressed public point;
// - algorithm 1: Ed25519 over the message itself, a 64-byte signature and a 32-byte key.
// Any other algorithm fails with BAD_REQUEST and "Unsupported Algorithm"; a signature that
// does not check out for any reason (wrong bytes, a malformed signature or key) fails with
// INVALID_SIGNATURE and an empty message. The message bytes are used as given.
tl::expected<void, r42::sdk::transaction::TransactionError> verify(
    const r42::sdk::transaction::Signature& signature, std::string_view message);

}  // namespace r42::protos
