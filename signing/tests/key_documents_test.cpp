// Reading key documents: KeyPair::from_str, Ed25519::from_pkcs8, P256::from_pkcs8.
#include <gtest/gtest.h>

#include "r42/base/base64.hpp"
#include "r42/signing/key_pair.hpp"
#include "support.hpp"

namespace r42::signing {
namespace {

using testing::LogCapture;
using testing::unhex;

// Turns a hex test vector into the base64 text that from_str expects.
std::string b64(std::string_view hex) { return r42::base::base64::encode(std::span<const std::uint8_t>(unhex(hex))); }

// The reason word of the SigningError thrown by `f`, or "ok".
template <typename F>
std::string outcome(F&& f) {
  // Returns the compact debug form of the error, such as
  // KeyRejected(KeyRejected("InvalidEncoding")); any other exception escapes and fails the test.
  try {
    f();
    return "ok";
  } catch (const SigningError& e) {
    return e.debug().compact();
  }
}

std::string with_replaced(std::string hex, std::string_view from, std::string_view to) {
  // Replaces only the first match; the expectation records a failure naming the pattern when it is
  // absent.
  auto at = hex.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return hex.replace(at, from.size(), to);
}

TEST(KeyPairFromStr, ReadsEitherKind) {
  auto ed = b64(testing::kEdV2Hex);
  // 112 characters ending in '=' means the text is padded, so the loop below checks that from_str
  // accepts it both with and without that final padding character.
  ASSERT_EQ(ed.size(), 112u);
  ASSERT_EQ(ed.back(), '=');
  for (const auto& text : {ed, ed.substr(0, 111)}) {
    auto key = KeyPair::from_str(text);
    EXPECT_EQ(key.kind(), KeyPair::Kind::Ed25519);
    // Algorithm codes as the tests see them: 1 for Ed25519 and 0 for P-256.
    EXPECT_EQ(key.algorithm(), 1);
    EXPECT_EQ(key.public_key(), testing::unhex_str(testing::kEdPublicHex));
  }

  // Captures the log while from_str tries Ed25519 first on a P-256 document.
  LogCapture log;
  auto p = KeyPair::from_str(b64(testing::kP256Hex));
  EXPECT_EQ(p.kind(), KeyPair::Kind::P256);
  EXPECT_EQ(p.algorithm(), 0);
  EXPECT_EQ(p.public_key(), testing::unhex_str(testing::kP256PointHex));
  // The Ed25519 attempt came first and was refused.
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, spdlog::level::err);
  EXPECT_EQ(log.records()[0].text, "Ed25519::from_pkcs8: KeyRejected(\"WrongAlgorithm\")");
}

// When neither parser accepts the text, the reported rejection is P-256's; for example, a version
// 1 Ed25519 document gives WrongAlgorithm rather than Ed25519's PublicKeyIsMissing.
TEST(KeyPairFromStr, ReportsTheP256Refusal) {
  auto ed = b64(testing::kEdV2Hex);
  struct Case {
    std::string text;
    std::string_view error;
  };
  for (const auto& [text, error] : {
           // A trailing newline is enough to make otherwise valid base64 an InvalidEncoding.
           Case{ed + "\n", "InvalidEncoding"},
           Case{"not base64 at all", "InvalidEncoding"},
           Case{"", "InvalidEncoding"},
           Case{b64(testing::kEdV1Hex), "WrongAlgorithm"},
           Case{ed, "ok"},
       }) {
    EXPECT_EQ(outcome([&] { KeyPair::from_str(text); }),
              error == "ok" ? "ok" : "KeyRejected(KeyRejected(\"" + std::string(error) + "\"))")
        << text;
  }
}

// Every Ed25519::from_pkcs8 refusal surfaces to the caller as Internal; the specific rejection
// reason appears only in a single error-level log record.
TEST(Ed25519FromPkcs8, AcceptsOnlyConsistentVersion2Documents) {
  const std::string& v2 = testing::kEdV2Hex;
  // 64 hex zeros are 32 zero bytes, standing in for a public key that does not match the seed.
  std::string other_public(64, '0');
  struct Case {
    std::string name, hex;
    std::string_view reason;
  };
  for (const auto& [name, hex, reason] : {
           // Each edit is described by its case name; where an edit changes a length, the
           // enclosing lengths are rewritten with it so that only the named defect remains.
           Case{"version 1 without public key", testing::kEdV1Hex, "PublicKeyIsMissing"},
           Case{"version 2 without public key", with_replaced(with_replaced(v2, "3051", "302e"), "812100" + std::string(testing::kEdPublicHex), ""), "PublicKeyIsMissing"},
           Case{"version 3", with_replaced(v2, "020101", "020102"), "VersionNotSupported"},
           Case{"public key of another seed", with_replaced(v2, testing::kEdPublicHex, other_public), "InconsistentComponents"},
           Case{"P-256 document", testing::kP256Hex, "WrongAlgorithm"},
           Case{"X25519 algorithm", with_replaced(v2, "2b6570", "2b656e"), "WrongAlgorithm"},
           Case{"trailing byte", v2 + "00", "InvalidEncoding"},
           Case{"long-form length", with_replaced(v2, "3051", "308151"), "InvalidEncoding"},
           Case{"public key as constructed [1]", with_replaced(v2, "812100", "a12100"), "InvalidEncoding"},
           Case{"bit string with unused bits", with_replaced(v2, "812100", "812101"), "InvalidEncoding"},
           Case{"31-byte seed", with_replaced(with_replaced(v2, "3051020101300506032b657004220420", "3050020101300506032b65700421041f"), testing::kEdSeedHex, testing::kEdSeedHex.substr(2)), "InvalidEncoding"},
           Case{"empty", "", "InvalidEncoding"},
       }) {
    // A fresh capture per case, so each case must log exactly one record.
    LogCapture log;
    EXPECT_EQ(outcome([&] { Ed25519::from_pkcs8(unhex(hex)); }), "Internal") << name;
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << name;
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(records[0].text, "Ed25519::from_pkcs8: KeyRejected(\"" + std::string(reason) + "\")") << name;
  }
}

// Unlike Ed25519, P256::from_pkcs8 reports each refusal directly as KeyRejected and logs nothing.
TEST(P256FromPkcs8, AcceptsOnlyConsistentVersion1Documents) {
  const std::string& doc = testing::kP256Hex;
  // The point of another P-256 key (valid, on the curve).
  const std::string other_point =
      "04" "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
  // With the zero case, this shows the scalar is refused at both ends, leaving only values from 1
  // to one below this order.
  const std::string order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  struct Case {
    std::string name, hex;
    std::string_view reason;
  };
  for (const auto& [name, hex, reason] : {
           Case{"Ed25519 document", testing::kEdV2Hex, "WrongAlgorithm"},
           Case{"Ed25519 version 1 document", testing::kEdV1Hex, "WrongAlgorithm"},
           Case{"version 2", with_replaced(doc, "308187020100", "308187020101"), "VersionNotSupported"},
           Case{"zero scalar", with_replaced(doc, testing::kP256ScalarHex, std::string(64, '0')), "InvalidComponent"},
           Case{"scalar equal to the order", with_replaced(doc, testing::kP256ScalarHex, order), "InvalidComponent"},
           Case{"point of another key", with_replaced(doc, testing::kP256PointHex, other_point), "InconsistentComponents"},
           Case{"no public point",
                with_replaced(with_replaced(with_replaced(doc, "308187", "3041"), "046d306b", "04273025"),
                              "a144034200" + std::string(testing::kP256PointHex), ""),
                "PublicKeyIsMissing"},
           Case{"trailing byte", doc + "00", "InvalidEncoding"},
           Case{"empty", "", "InvalidEncoding"},
       }) {
    LogCapture log;
    EXPECT_EQ(outcome([&] { P256::from_pkcs8(unhex(hex)); }), "KeyRejected(KeyRejected(\"" + std::string(reason) + "\"))")
        << name;
    EXPECT_TRUE(log.records().empty()) << name;
  }
  // The curve may be named again inside the EC private key.
  auto with_params = with_replaced(with_replaced(with_replaced(doc, "308187", "308193"), "046d306b", "04793077"),
                                   std::string(testing::kP256ScalarHex) + "a144",
                                   std::string(testing::kP256ScalarHex) + "a00a06082a8648ce3d030107a144");
  // The optional curve parameters, with outer lengths grown to fit, must still be accepted.
  EXPECT_EQ(outcome([&] { P256::from_pkcs8(unhex(with_params)); }), "ok");
  // from_str turns text that is not base64 into the same InvalidEncoding rejection that a
  // malformed document gets.
  EXPECT_EQ(outcome([&] { P256::from_str("not base64"); }), "KeyRejected(KeyRejected(\"InvalidEncoding\"))");
  // A P-384 key, as OpenSSL writes it.
  const std::string p384 =
      "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDDfzKy/GSbkuMClJoT1SzRrMuIxpKc+fNy/rNL59lwwB/eD/I4TBcd+XuiB36p0uB"
      "OhZANiAASMd1nNQ09hWGc1oUH9ShPBLMiDj2OPxu9zyPODOnRgRJ/MZ9uwUJNyBGIjFZfpNmoJZgstgM7G4pq2KR/Zb1Q3MIREamZs90RVjg6V"
      "mOESUlxSHJ+QR25sOAbu0ymj2VE=";
  // A well-formed EC key on another curve is WrongAlgorithm, not InvalidEncoding.
  EXPECT_EQ(outcome([&] { P256::from_str(p384); }), "KeyRejected(KeyRejected(\"WrongAlgorithm\"))");
}

}  // namespace
}  // namespace r42::signing
