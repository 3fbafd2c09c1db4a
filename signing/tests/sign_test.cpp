/*
 * Tests the low-level signing layer. A KeyPair signs deterministically under Ed25519 and with
 * fresh randomness under P-256, and verify_signature refuses any single changed input. A
 * DynSignerWrapper forwards to one shared KeyPair and borrows its public key. The last test copies
 * the wrapper into eight threads after the first holder is reset, then checks that the shared
 * pointer's count returns to one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "r42/signing/dyn_signer.hpp"
#include "r42/signing/key_pair.hpp"
#include "support.hpp"

namespace r42::signing {
namespace {

using testing::ed_fixture;
using testing::p256_fixture;
using testing::unhex_str;

// Ed25519 takes no randomness, so one key and one message always give the same 64-byte signature;
// the empty message is also compared with a published vector.
TEST(Sign, Ed25519IsDeterministic) {
  auto key = ed_fixture();
  EXPECT_EQ(key.sign(""), unhex_str(testing::kEdEmptySignatureHex));  // RFC 8032, test 1
  auto a = key.sign("message");
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a, key.sign("message"));
  EXPECT_TRUE(verify_signature(1, key.public_key(), "message", a));
}

// ECDSA draws a fresh nonce for each signature, so two signatures of one message differ while both
// verify.
TEST(Sign, P256IsRandomised) {
  auto key = p256_fixture();
  auto a = key.sign("message");
  auto b = key.sign("message");
  EXPECT_NE(a, b);
  for (const auto& sig : {a, b}) {
    EXPECT_EQ(sig[0], '\x30');  // a DER SEQUENCE of r and s
    // DER encodes r and s as integers of varying length, so only an upper bound on the size can be
    // checked.
    EXPECT_LE(sig.size(), 72u);
    EXPECT_TRUE(verify_signature(0, key.public_key(), "message", sig));
  }
}

TEST(VerifySignature, RefusesWhatDoesNotMatch) {
  auto ed = ed_fixture();
  auto p = p256_fixture();
  auto ed_sig = ed.sign("m");
  auto p_sig = p.sign("m");
  struct Case {
    std::string name;
    std::int32_t algorithm;
    std::string key, msg, sig;
  };
  // Each case changes one input of an otherwise valid triple. Algorithm 1 is Ed25519 and 0 is
  // P-256, as the earlier tests use them; 2 and -1 are neither.
  for (const auto& c : {
           Case{"other message", 1, std::string(ed.public_key()), "n", ed_sig},
           Case{"other message", 0, std::string(p.public_key()), "n", p_sig},
           Case{"algorithm of the other kind", 0, std::string(ed.public_key()), "m", ed_sig},
           Case{"algorithm of the other kind", 1, std::string(p.public_key()), "m", p_sig},
           Case{"unknown algorithm 2", 2, std::string(ed.public_key()), "m", ed_sig},
           Case{"unknown algorithm -1", -1, std::string(p.public_key()), "m", p_sig},
           Case{"truncated signature", 1, std::string(ed.public_key()), "m", ed_sig.substr(0, 63)},
           Case{"signature with a trailing byte", 0, std::string(p.public_key()), "m", p_sig + '\0'},
           Case{"short key", 1, std::string(ed.public_key().substr(1)), "m", ed_sig},
           Case{"point off the curve", 0, std::string(65, '\x04'), "m", p_sig},
       }) {
    EXPECT_FALSE(verify_signature(c.algorithm, c.key, c.msg, c.sig)) << c.name;
  }
}

TEST(DynSignerWrapper, ForwardsToTheSharedSigner) {
  for (auto make : {ed_fixture, p256_fixture}) {
    auto shared = std::make_shared<const KeyPair>(make());
    DynSignerWrapper handle(shared);
    EXPECT_EQ(handle.algorithm(), shared->algorithm());
    EXPECT_EQ(handle.public_key().data(), shared->public_key().data());  // borrowed, not copied
    EXPECT_TRUE(verify_signature(handle.algorithm(), handle.public_key(), "x", handle.sign("x")));
  }
}

TEST(DynSignerWrapper, SignsFromManyThreadsAndOutlivesOtherHolders) {
  for (auto make : {ed_fixture, p256_fixture}) {
    auto holder = std::make_optional<DynSignerWrapper>(std::make_shared<const KeyPair>(make()));
    DynSignerWrapper client = *holder;
    // Copying the wrapper copies the shared pointer, so the holder and the client are two owners
    // of one KeyPair.
    EXPECT_EQ(holder->signer().use_count(), 2);
    holder.reset();  // the context lets go; the client still signs
    EXPECT_EQ(client.signer().use_count(), 1);
    const bool deterministic = client.algorithm() == 1;

    // The threads share the key's signing context, and sign at the same time.
    std::vector<std::thread> threads;
    // One counter per thread, written only by that thread; a full run leaves 20 in each slot.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        DynSignerWrapper mine = client;
        for (int i = 0; i < 20; ++i) {
          std::string msg = std::to_string(t) + ":" + std::to_string(i % 3);
          const std::string sig = mine.sign(msg);
          // For Ed25519 each signature must also equal one made at the same moment through the
          // client, showing that concurrent use of the shared context does not change the output.
          ok[t] += verify_signature(mine.algorithm(), mine.public_key(), msg, sig) &&
                   (!deterministic || sig == client.sign(msg));
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, std::vector<int>(8, 20));
    // Each thread's copy ended when its function returned, so only the client still owns the key.
    EXPECT_EQ(client.signer().use_count(), 1);
  }
}

}  // namespace
}  // namespace r42::signing
