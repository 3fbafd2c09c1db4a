// The two PKCS#8 key documents: reading them strictly and assembling the forms we write.
//
//   Ed25519, PKCS#8 v2 (RFC 5958), 83 bytes:
//     30 51  02 01 01  30 05 06 03 2B 65 70  04 22 04 20 <seed:32>  81 21 00 <public key:32>
//   P-256, PKCS#8 v1 (RFC 5208) around an RFC 5915 EC private key, 138 bytes:
//     30 81 87  02 01 00  30 13 06 07 <id-ecPublicKey> 06 08 <prime256v1>
//     04 6D 30 6B  02 01 01  04 20 <scalar:32>  A1 44 03 42 00 <uncompressed point:65>
#pragma once

#include <cstdint>
#include <span>

#include <tl/expected.hpp>

#include "r42/signing/error.hpp"
#include "r42/signing/secret.hpp"

namespace r42::signing::pkcs8 {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kEd25519DocumentSize = 83;
inline constexpr std::size_t kP256DocumentSize = 138;

// Views into the document that was read.
struct Ed25519Parts {
  Bytes seed;        // 32 bytes
  Bytes public_key;  // 32 bytes
};

struct P256Parts {
  Bytes scalar;        // 32 bytes, big-endian
  Bytes public_point;  // 65 bytes, 0x04 X Y
};

// Only version 2 documents that carry the public key; the caller checks that the key
// belongs to the seed.
tl::expected<Ed25519Parts, Rejection> read_ed25519(Bytes document);
// Only version 1 documents of an id-ecPublicKey key on prime256v1 whose inner key (version 1)
// carries the public point; the caller checks the scalar's range and the point.
tl::expected<P256Parts, Rejection> read_p256(Bytes document);

SecretBytes ed25519_document(Bytes seed, Bytes public_key);
SecretBytes p256_document(Bytes scalar, Bytes public_point);

}  // namespace r42::signing::pkcs8
