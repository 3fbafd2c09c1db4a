/*
 * Reads and writes the PKCS#8 documents of the two key types. read_outer takes apart the shell
 * that both share, refusing trailing bytes and attributes. read_ed25519 and read_p256 then check
 * the algorithm, version and inner key structure, map each failure to the Rejection that names it,
 * and return spans into the caller's document. The writers build a document by joining fixed
 * headers with the key bytes.
 */
#include "pkcs8.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "der.hpp"

namespace r42::signing::pkcs8 {

namespace {

using der::Reader;
namespace tag = der::tag;

constexpr std::array<std::uint8_t, 3> kOidEd25519{0x2B, 0x65, 0x70};                              // 1.3.101.112
constexpr std::array<std::uint8_t, 7> kOidEcPublicKey{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};   // 1.2.840.10045.2.1
constexpr std::array<std::uint8_t, 8> kOidP256{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};  // 1.2.840.10045.3.1.7

// These headers are copied verbatim in front of the key bytes by the writers and are never parsed
// here.
constexpr std::array<std::uint8_t, 16> kEd25519Head{0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                                    0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::array<std::uint8_t, 3> kEd25519PublicHead{0x81, 0x21, 0x00};
constexpr std::array<std::uint8_t, 36> kP256Head{
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
    0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::array<std::uint8_t, 5> kP256PublicHead{0xA1, 0x44, 0x03, 0x42, 0x00};

template <std::size_t N>
bool equal(Bytes a, const std::array<std::uint8_t, N>& b) {
  // The four-iterator form also compares lengths, so a span that is longer or shorter than the
  // array never matches.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// PrivateKeyInfo / OneAsymmetricKey, up to the point where the two kinds part ways.
struct Outer {
  std::uint32_t version;
  Bytes algorithm;                  // the OID's content
  // Whatever single element follows the OID; each reader decides what may stand there.
  std::optional<der::Element> params;
  Bytes private_key;                // the OCTET STRING's content
  std::optional<Bytes> public_key;  // the [1] BIT STRING's content
};

std::optional<Outer> read_outer(Bytes document) {
  Reader top(document);
  auto seq = top.expect(tag::kSequence);
  // The outer SEQUENCE must be the whole document, so anything after it is refused.
  if (!seq || !top.at_end()) return std::nullopt;
  Reader r(*seq);
  Outer o{};
  auto version = r.expect(tag::kInteger);
  if (!version) return std::nullopt;
  auto v = der::small_uint(*version);
  if (!v) return std::nullopt;
  o.version = *v;

  auto alg = r.expect(tag::kSequence);
  if (!alg) return std::nullopt;
  Reader a(*alg);
  auto oid = a.expect(tag::kOid);
  if (!oid) return std::nullopt;
  o.algorithm = *oid;
  // The algorithm SEQUENCE holds the OID and at most one more element.
  if (!a.at_end()) {
    o.params = a.next();
    if (!o.params || !a.at_end()) return std::nullopt;
  }

  auto priv = r.expect(tag::kOctetString);
  if (!priv) return std::nullopt;
  o.private_key = *priv;
  // Attributes ([0]) are never part of a key we accept.
  if (auto pub = r.expect(tag::kContext1Primitive)) o.public_key = *pub;
  if (!r.at_end()) return std::nullopt;
  return o;
}

// A BIT STRING's content that holds whole bytes: the leading zero is dropped.
std::optional<Bytes> whole_bytes(Bytes bit_string) {
  // The first content byte counts the unused bits of the last byte, and only zero is accepted;
  // empty content has no such byte and is refused.
  if (bit_string.empty() || bit_string[0] != 0) return std::nullopt;
  return bit_string.subspan(1);
}

SecretBytes assemble(std::initializer_list<Bytes> pieces) {
  std::size_t n = 0;
  // The total size, so that the single reserve below holds every piece.
  for (auto p : pieces) n += p.size();
  std::vector<std::uint8_t> out;
  out.reserve(n);  // exactly once, so no stray copy of the key is left behind
  for (auto p : pieces) out.insert(out.end(), p.begin(), p.end());
  return SecretBytes(std::move(out));
}

}  // namespace

tl::expected<Ed25519Parts, Rejection> read_ed25519(Bytes document) {
  auto o = read_outer(document);
  if (!o) return tl::unexpected(Rejection::InvalidEncoding);
  // The checks run in this order, so a document with another algorithm is WrongAlgorithm whatever
  // its version is.
  if (!equal(o->algorithm, kOidEd25519)) return tl::unexpected(Rejection::WrongAlgorithm);
  if (o->params) return tl::unexpected(Rejection::InvalidEncoding);
  switch (o->version) {
    case 0:  // version 1 has no room for the public key
      // At version 0 a public key is malformed, and without one the key is readable but lacks the
      // public key that is required.
      return tl::unexpected(o->public_key ? Rejection::InvalidEncoding : Rejection::PublicKeyIsMissing);
    case 1:
      if (!o->public_key) return tl::unexpected(Rejection::PublicKeyIsMissing);
      break;
    default: return tl::unexpected(Rejection::VersionNotSupported);
  }
  // The private key's OCTET STRING wraps a second OCTET STRING that holds exactly the 32-byte
  // seed, with nothing after it.
  Reader p(o->private_key);
  auto seed = p.expect(tag::kOctetString);
  if (!seed || !p.at_end() || seed->size() != 32) return tl::unexpected(Rejection::InvalidEncoding);
  // public_key is present here, because only version 1 with a public key reaches this point.
  auto pub = whole_bytes(*o->public_key);
  if (!pub || pub->size() != 32) return tl::unexpected(Rejection::InvalidEncoding);
  return Ed25519Parts{*seed, *pub};
}

tl::expected<P256Parts, Rejection> read_p256(Bytes document) {
  auto o = read_outer(document);
  if (!o) return tl::unexpected(Rejection::InvalidEncoding);
  if (!equal(o->algorithm, kOidEcPublicKey)) return tl::unexpected(Rejection::WrongAlgorithm);
  // The parameters must be a curve OID: absent parameters or another element type are
  // InvalidEncoding, and another curve is WrongAlgorithm.
  if (!o->params || o->params->tag != tag::kOid) return tl::unexpected(Rejection::InvalidEncoding);
  if (!equal(o->params->content, kOidP256)) return tl::unexpected(Rejection::WrongAlgorithm);
  if (o->version != 0) return tl::unexpected(Rejection::VersionNotSupported);
  // This layout keeps the public point inside the inner structure, so a [1] in the outer one is
  // refused.
  if (o->public_key) return tl::unexpected(Rejection::InvalidEncoding);

  Reader p(o->private_key);
  auto ec = p.expect(tag::kSequence);
  if (!ec || !p.at_end()) return tl::unexpected(Rejection::InvalidEncoding);
  Reader e(*ec);
  auto version = e.expect(tag::kInteger);
  // small_uint yields nothing for a malformed INTEGER, and an empty optional compares unequal to
  // 1, so both cases are refused.
  if (!version || der::small_uint(*version) != 1u) return tl::unexpected(Rejection::InvalidEncoding);
  auto scalar = e.expect(tag::kOctetString);
  if (!scalar || scalar->size() != 32) return tl::unexpected(Rejection::InvalidEncoding);
  // We never write the curve here, but a document that names it (the same curve) is fine.
  if (auto params = e.expect(tag::kContext0)) {
    Reader c(*params);
    auto curve = c.expect(tag::kOid);
    if (!curve || !c.at_end()) return tl::unexpected(Rejection::InvalidEncoding);
    if (!equal(*curve, kOidP256)) return tl::unexpected(Rejection::WrongAlgorithm);
  }
  auto pub_field = e.expect(tag::kContext1);
  // A missing [1] with nothing left means the public key was left out; any other element left over
  // is malformed.
  if (!pub_field) return tl::unexpected(e.at_end() ? Rejection::PublicKeyIsMissing : Rejection::InvalidEncoding);
  if (!e.at_end()) return tl::unexpected(Rejection::InvalidEncoding);
  Reader b(*pub_field);
  auto bits = b.expect(tag::kBitString);
  if (!bits || !b.at_end()) return tl::unexpected(Rejection::InvalidEncoding);
  auto point = whole_bytes(*bits);
  // The point must be 65 bytes in uncompressed form, with a leading 0x04.
  if (!point || point->size() != 65 || (*point)[0] != 0x04) return tl::unexpected(Rejection::InvalidEncoding);
  return P256Parts{*scalar, *point};
}

// Joins the header, seed, public-key header and public key in that order; nothing here checks the
// sizes of the pieces, and Ed25519::generate reads the result back through read_ed25519.
SecretBytes ed25519_document(Bytes seed, Bytes public_key) {
  return assemble({kEd25519Head, seed, kEd25519PublicHead, public_key});
}

// Same joining for P-256; P256::generate reads the result back through from_pkcs8 and so through
// read_p256.
SecretBytes p256_document(Bytes scalar, Bytes public_point) {
  return assemble({kP256Head, scalar, kP256PublicHead, public_point});
}

}  // namespace r42::signing::pkcs8
