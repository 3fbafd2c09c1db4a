// The signing interface. Every signer (a local key pair, a Vault-held key, the command line's
// shared handle) implements the three primitive operations of DynSigner; Signer adds the
// composite operations that are the same for all of them.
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

namespace r42::signing {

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

// The signers of the library (key pairs, the shared handle). The composite operations over
// protocol messages (sign_payload, sign_request, endorse) are built on the three primitives
// above, the same for every signer, and so belong here as non-virtual members.
class Signer : public DynSigner {};

// Whether `signature` is a valid signature of `msg` by `public_key` under `algorithm`
// (a Signature.Algorithm value). Unknown algorithms and malformed keys or signatures do not
// verify.
bool verify_signature(std::int32_t algorithm, std::string_view public_key, std::string_view msg,
                      std::string_view signature);

}  // namespace r42::signing
