// The signing interface. Every signer (a local key pair, a Vault-held key, the command line's
// shared handle) implements the three primitive operations of DynSigner; Signer adds the
// composite operations over protocol messages that are the same for all of them.
//
// Byte sequences are std::string / std::string_view, the type protobuf's `bytes` fields use,
// so that signatures and payloads move into messages without a copy.
//
// Signing is blocking; a signer is immutable once built and may be used from any number of
// threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Callers include "sdk/transaction/transaction.pb.h" and "sdk/metadata.pb.h" for the messages.
namespace r42::sdk::transaction {
class Signature;
}  // namespace r42::sdk::transaction
namespace r42::sdk::metadata {
class Contract;
}  // namespace r42::sdk::metadata

namespace r42::signing {

template <class Request>
struct SignedRequest;

// The values of r42.sdk.transaction.Signature.Algorithm.
inline constexpr std::int32_t kAlgorithmP256Sha256Asn1 = 0;
inline constexpr std::int32_t kAlgorithmEd25519 = 1;

class DynSigner {
 public:
  virtual ~DynSigner() = default;

  // The signature of `msg`: 64 bytes for Ed25519, a DER-encoded ECDSA signature for P-256.
  // Throws SigningError.
  virtual std::string sign(std::string_view msg) const = 0;
  // The public key, borrowed from the signer: 32 bytes for Ed25519, the 65-byte uncompressed
  // point for P-256.
  virtual std::string_view public_key() const = 0;
  // The Signature.Algorithm value that signatures of this signer carry.
  virtual std::int32_t algorithm() const = 0;

 protected:
  DynSigner() = default;
  DynSigner(const DynSigner&) = default;
  DynSigner(DynSigner&&) = default;
  DynSigner& operator=(const DynSigner&) = default;
  DynSigner& operator=(DynSigner&&) = default;
};

// The signers of the library (key pairs, the Vault signer, the shared handle). The composite
// operations over protocol messages are built on the three primitives above, the same for
// every signer, and so belong here as non-virtual members. None of them adds a failure of its
// own to those of sign() except endorse, which also refuses what it must not sign.
class Signer : public DynSigner {
 public:
  // A Signature of exactly `payload`: this signer's public key (copied), the signature and
  // this signer's algorithm. Throws the SigningError of sign().
  r42::sdk::transaction::Signature sign_payload(std::string_view payload) const;

  // Encodes `request` once, canonically, and signs exactly those bytes; the SignedRequest
  // keeps them, so the envelope made from it carries what was signed. A request with every
  // field at its default signs the empty payload. Throws the SigningError of sign().
  // Defined in r42/signing/signed_request.hpp, which callers include.
  template <class Request>
  SignedRequest<Request> sign_request(Request request) const;

  // Adds this signer's endorsement of the contract's transactions bytes, as they stand, with
  // `ledger_id`, at the end of its endorsements, and returns true. When the contract already
  // holds an endorsement with this signer's public key whose signature verifies over those
  // bytes, the contract is left unchanged, `ledger_id` is not used and the answer is false.
  //
  // Because this key also signs ledger requests, it signs only a true contract: the bytes
  // must decode as the list of ledger transfers (CreateLedgerTransfers) that a contract holds
  // and re-encode to the very same bytes. Throws EndorseError when they do not, or when an
  // endorsement with this signer's public key does not verify; otherwise the SigningError of
  // sign(). On any failure the contract is unchanged.
  bool endorse(r42::sdk::metadata::Contract& contract, std::string ledger_id) const;
};

// Whether `signature` is a valid signature of `msg` by `public_key` under `algorithm`
// (a Signature.Algorithm value). Unknown algorithms and malformed keys or signatures do not
// verify.
bool verify_signature(std::int32_t algorithm, std::string_view public_key, std::string_view msg,
                      std::string_view signature);

}  // namespace r42::signing
