// Signature verification against signatures made with OpenSSL's command-line tool.
#include "r42/protos/signature.hpp"

#include <gtest/gtest.h>

#include <string>

#include "msg_test_util.hpp"
#include "r42/protos/tx_error.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::protos::testing;
namespace tx = r42::sdk::transaction;

// Any algorithm other than ED25519 picks the P-256 fixture files. The key and signature are
// therefore always the pair made for one of the two algorithms.
tx::Signature made_by_openssl(tx::Signature::Algorithm algorithm) {
  bool ed = algorithm == tx::Signature::ED25519;
  tx::Signature s;
  s.set_public_key(fixture(ed ? "signatures/ed25519.pub" : "signatures/p256.pub"));
  s.set_signature(fixture(ed ? "signatures/data.ed25519.sig" : "signatures/data.p256.sig"));
  s.set_algorithm(algorithm);
  return s;
}

// "" for success, otherwise the display form of the error.
std::string outcome(const tx::Signature& signature, const std::string& message) {
  // An empty string marks success, so a failing EXPECT_EQ prints the error's display text
  // directly.
  auto result = r42::protos::verify(signature, message);
  return result ? "" : r42::protos::display(result.error());
}

// Toggles the lowest bit of the byte at `at`, e.g. 0x41 becomes 0x40. The string is taken by
// value, so the caller's bytes stay as they were. `at` must be inside the string.
std::string flip(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

TEST(SignatureVerify, OpenSslSignaturesOverAFile) {
  const std::string message = fixture("signatures/data.bin");
  for (auto algorithm : {tx::Signature::ED25519, tx::Signature::P256_SHA256_ASN1}) {
    SCOPED_TRACE(tx::Signature::Algorithm_Name(algorithm));
    const tx::Signature good = made_by_openssl(algorithm);
    EXPECT_EQ(outcome(good, message), "");
    // A flipped message bit, an appended zero byte and an empty message all fail as
    // InvalidSignature with an empty message text.
    EXPECT_EQ(outcome(good, flip(message, 3)), "InvalidSignature: ");
    EXPECT_EQ(outcome(good, message + '\0'), "InvalidSignature: ");
    EXPECT_EQ(outcome(good, ""), "InvalidSignature: ");

    tx::Signature s = good;
    // Flipping the last signature byte, or sending no signature, also gives InvalidSignature
    // rather than a separate error.
    s.set_signature(flip(good.signature(), good.signature().size() - 1));
    EXPECT_EQ(outcome(s, message), "InvalidSignature: ");
    s.set_signature("");
    EXPECT_EQ(outcome(s, message), "InvalidSignature: ");
    s = good;
    // A corrupted key, a key one byte short and a missing key all report InvalidSignature, not a
    // separate key or request error.
    s.set_public_key(flip(good.public_key(), 10));
    EXPECT_EQ(outcome(s, message), "InvalidSignature: ");
    s.set_public_key(good.public_key().substr(1));
    EXPECT_EQ(outcome(s, message), "InvalidSignature: ");
    s.set_public_key("");
    EXPECT_EQ(outcome(s, message), "InvalidSignature: ");
  }
}

TEST(SignatureVerify, AlgorithmMustMatchTheKey) {
  const std::string message = fixture("signatures/data.bin");
  tx::Signature s = made_by_openssl(tx::Signature::ED25519);
  // An Ed25519 key and signature checked under the P-256 algorithm fail, and the reverse below
  // fails too.
  s.set_algorithm(tx::Signature::P256_SHA256_ASN1);
  EXPECT_EQ(outcome(s, message), "InvalidSignature: ");
  s = made_by_openssl(tx::Signature::P256_SHA256_ASN1);
  s.set_algorithm(tx::Signature::ED25519);
  EXPECT_EQ(outcome(s, message), "InvalidSignature: ");
  // A compressed P-256 point is not the uncompressed point that the signature names.
  s = made_by_openssl(tx::Signature::P256_SHA256_ASN1);
  std::string point = s.public_key();
  // The prefix is 2 or 3 by the parity of the key's last byte, followed by the 32 bytes after the
  // first byte. The point is the same, only its form differs, and the check still fails.
  s.set_public_key(std::string(1, static_cast<char>(2 + (point.back() & 1))) + point.substr(1, 32));
  EXPECT_EQ(outcome(s, message), "InvalidSignature: ");
}

TEST(SignatureVerify, UnsupportedAlgorithm) {
  // 2, -1 and 1000 are not supported algorithm numbers. Each gives BAD_REQUEST with the text
  // "Unsupported Algorithm", a different code from a failed check.
  for (int algorithm : {2, -1, 1000}) {
    tx::Signature s = made_by_openssl(tx::Signature::ED25519);
    s.set_algorithm(static_cast<tx::Signature::Algorithm>(algorithm));
    auto result = r42::protos::verify(s, fixture("signatures/data.bin"));
    ASSERT_FALSE(result) << algorithm;
    EXPECT_EQ(result.error().code(), tx::TransactionError::BAD_REQUEST);
    EXPECT_EQ(result.error().message(), "Unsupported Algorithm");
  }
  tx::Signature s = made_by_openssl(tx::Signature::ED25519);
  // A supported algorithm over a wrong message gives INVALID_SIGNATURE with an empty text. That
  // lets callers tell a bad signature from a bad request by code.
  auto result = r42::protos::verify(s, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), tx::TransactionError::INVALID_SIGNATURE);
  EXPECT_EQ(result.error().message(), "");
}

}  // namespace
