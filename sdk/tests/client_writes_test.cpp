// The signed transactions of the ledger client and its ready-made writes: the exact payload each
// write signs, the signature over it, and what a write does without a signer or when the ledger
// refuses.
#include "r42/sdk/r42_core_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builders_test_util.hpp"
#include "r42/protos/signature.hpp"
#include "r42/sdk/testing/mock_client.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/signing/error.hpp"

namespace {

using namespace r42::sdk;
using r42::testing::from_hex;
using r42::sdk::testing::A;
using r42::sdk::testing::kA;
using r42::sdk::testing::spaced_hex;
using ::testing::_;
using ::testing::NiceMock;

// Each call generates a new Ed25519 key pair, so a test that compares public keys must build one
// signer and reuse it, as SignExactlyThePayloadTheyBuild does, rather than call this twice.
R42CoreClient::Signer ed25519_signer() {
  return R42CoreClient::Signer(
      std::make_shared<const r42::signing::Ed25519>(r42::signing::Ed25519::new_key_pair(std::nullopt)));
}

// A signer whose every signature fails.
class BrokenSigner final : public r42::signing::DynSigner {
 public:
  // Every sign throws SigningError::internal, which the writes are expected to pass on as
  // "Signing: internal" before any envelope is sent.
  std::string sign(std::string_view) const override { throw r42::signing::SigningError::internal(); }
  // The key and algorithm are fixed non-failing values, so only signing itself fails; create_token
  // without an address reads public_key before it signs.
  std::string_view public_key() const override { return "pk"; }
  std::int32_t algorithm() const override { return r42::signing::kAlgorithmEd25519; }
};

// The variant name and text of the R42Error that `call` throws, or "ok".
std::string outcome(const std::function<void()>& call) {
  // Only R42Error is caught; any other exception escapes the helper and fails the test, so a write
  // that throws the wrong type cannot pass as a matching outcome.
  try {
    call();
    return "ok";
  } catch (const R42Error& e) {
    // The result is the variant name, a colon and a space, then the display text, as in "NoSigner:
    // Signer required".
    return std::string(e.name()) + ": " + e.what();
  }
}

// A client that records the envelopes it is given and accepts each as transaction 77.
struct Ledger {
  // With std::nullopt no signer is installed, which is how the NoSigner cases are set up.
  explicit Ledger(std::optional<R42CoreClient::Signer> signer) {
    if (signer) client.set_signer(*signer);
    // The default action captures this, so envelopes land in this object's sent and the reply
    // returned is whatever reply holds at call time; tests may therefore change reply after
    // construction. An EXPECT_CALL on create_transaction overrides this default, and then nothing
    // is recorded.
    ON_CALL(client, create_transaction).WillByDefault([this](RequestEnvelope envelope) {
      sent.push_back(std::move(envelope));
      // The reply is returned by copy, so one Ledger can answer several writes with the same
      // response.
      return reply;
    });
  }

  // NiceMock keeps calls to methods without an expectation from producing warnings.
  NiceMock<MockR42CoreClient> client;
  // The reply is built by an immediately invoked lambda so it starts with tx_id 77, the number the
  // "tx 77" results expect.
  transaction::TransactionResponse reply = [] {
    transaction::TransactionResponse r;
    r.set_tx_id(77);
    return r;
  }();
  // Tests assert on this to count the sends and to read back the signed payload.
  std::vector<RequestEnvelope> sent;
};

// Builds one transfer step from its two account ids and amount.
transaction::TransferStep step(std::string from, std::string to, std::uint64_t amount) {
  transaction::TransferStep s;
  s.set_from_account_id(std::move(from));
  s.set_to_account_id(std::move(to));
  s.set_amount(amount);
  return s;
}

// A single step moving 5 from "a" to "b"; the transfer cases' expected tails hold exactly this
// step's encoding.
transaction::CreateTransfer one_step_transfer() {
  transaction::CreateTransfer t;
  *t.add_transfer_steps() = step("a", "b", 5);
  return t;
}

// One ready-made write with the bytes it must sign and the text its result must render to.
struct WriteCase {
  // Used with SCOPED_TRACE so a failing case reports which write it was.
  const char* name;
  // Makes the write and describes its result.
  std::function<std::string(const R42CoreClient&)> write;
  // The payload after its nonce and timestamp: context_id (field 5, here c0 01) and data.
  std::string payload_tail;
  // Defaults to Ledger's tx_id 77; only the create_account cases override it, with the created
  // id's text.
  std::string result = "tx 77";
};

// Renders a transaction id the same way for every case, so results compare as plain strings.
std::string tx(std::uint64_t id) { return "tx " + std::to_string(id); }

// The context id passed to every write except the one that sends an empty context id; its encoding
// is the ctx prefix of the expected tails.
const std::string kCtx = from_hex("c0 01");

// The signer's public key is a parameter because create_token without an address embeds it in the
// payload; the no-signer test passes "" since no payload is ever built there.
std::vector<WriteCase> write_cases(const std::string& public_key) {
  // The trailing space lets ctx be glued to the rest of a tail, keeping the whole tail in
  // spaced_hex's form.
  const std::string ctx = "2a 02 c0 01 ";
  // Lengths and numbers are protobuf varints: set_account_limit's 300 appears as ac 02 (low seven
  // bits 0x2c plus the continuation bit 0x80, then 300 >> 7 = 2), and create_token's 50 appears as
  // 32. The case without a context id has no ctx prefix, since an empty context id is left out of
  // the encoding.
  return {
      {"transfer", [](auto& c) { return tx(c.transfer(one_step_transfer(), kCtx)); },
       ctx + "32 0c 52 0a 0a 08 0a 01 61 12 01 62 20 05"},
      {"initiate_transfer", [](auto& c) { return tx(c.initiate_transfer(one_step_transfer(), kCtx)); },
       ctx + "32 0d aa 01 0a 0a 08 0a 01 61 12 01 62 20 05"},
      {"create_account",
       [](auto& c) {
         transaction::CreateLedgerAccount account;
         account.set_parent_id("p");
         account.set_issuance(true);
         // SignExactlyThePayloadTheyBuild puts kA's big-endian bytes in the reply's
         // account_created, so the parsed id prints as kA's text.
         return "account " + c.create_account(std::move(account), kCtx).to_string();
       },
       ctx + "32 07 5a 05 0a 01 70 10 01", "account 01000000000000000000000000000000"},
      // Accepting is new_state ACCEPTED, 0, which the encoding leaves out.
      {"commit_transfer accept", [](auto& c) { return tx(c.commit_transfer(9, true, kCtx)); },
       ctx + "32 05 b2 01 02 08 09"},
      {"commit_transfer reject", [](auto& c) { return tx(c.commit_transfer(9, false, kCtx)); },
       ctx + "32 07 b2 01 04 08 09 10 01"},
      {"commit_transfer without context id", [](auto& c) { return tx(c.commit_transfer(9, true, "")); },
       "32 05 b2 01 02 08 09"},
      {"freeze_account", [](auto& c) { return tx(c.freeze_account(kA, true, kCtx)); },
       ctx + "32 16 62 14 0a 10 " + A + " 10 01"},
      {"unfreeze_account", [](auto& c) { return tx(c.freeze_account(kA, false, kCtx)); },
       ctx + "32 14 62 12 0a 10 " + A},
      {"set_account_limit", [](auto& c) { return tx(c.set_account_limit(kA, 300, kCtx)); },
       ctx + "32 18 c2 01 15 0a 10 " + A + " 10 ac 02"},
      // No description sends the empty one, which the encoding leaves out.
      {"set_account_instrument", [](auto& c) { return tx(c.set_account_instrument(kA, "USD", 2, std::nullopt, kCtx)); },
       ctx + "32 1c ba 01 19 0a 10 " + A + " 12 03 55 53 44 18 02"},
      {"set_account_instrument with description",
       [](auto& c) { return tx(c.set_account_instrument(kA, "USD", 2, "d", kCtx)); },
       ctx + "32 1f ba 01 1c 0a 10 " + A + " 12 03 55 53 44 18 02 22 01 64"},
      {"action",
       [](auto& c) {
         transaction::InvokeAction action;
         action.set_name("n");
         action.set_from_account("f");
         // Only the name and the from-account are set; the expected tail carries just those two
         // fields.
         return tx(c.action(std::move(action), kCtx));
       },
       ctx + "32 09 a2 01 06 0a 01 6e 1a 01 66"},
      {"documents", [](auto& c) { return tx(c.documents(DocumentOperations{}, kCtx)); }, ctx + "32 03 82 01 00"},
      // Without an address the token is addressed to the signer's public key.
      {"create_token",
       [](auto& c) {
         // The reply here carries no token, so the expected "tx 77" has no " token" suffix;
         // CreateTokenHandsOnTheIssuedToken covers the case with a token.
         auto issue = c.create_token(kA, 50, std::nullopt, kCtx);
         return tx(issue.tx_id) + (issue.token ? " token" : "");
       },
       ctx + "32 39 a2 06 36 0a 20 " + spaced_hex(public_key) + " 12 10 " + A + " 18 32"},
      {"create_token with address",
       [](auto& c) {
         // With an address given, its bytes take the place of the signer's public key in the
         // payload.
         auto issue = c.create_token(kA, 50, "ad", kCtx);
         return tx(issue.tx_id) + (issue.token ? " token" : "");
       },
       ctx + "32 1b a2 06 18 0a 02 61 64 12 10 " + A + " 18 32"},
      // The token message is written even when empty.
      {"redeem_token", [](auto& c) { return tx(c.redeem_token(transaction::RedeemableToken{}, kA, kCtx)); },
       ctx + "32 17 aa 06 14 0a 00 12 10 " + A},
      // The free forms over builders.
      {"free transfer", [](auto& c) { return tx(transfer(c, {builders::TransferBuilder{}, kCtx})); },
       ctx + "32 02 52 00"},
      {"free initiate_transfer",
       [](auto& c) { return tx(initiate_transfer(c, {builders::TransferBuilder{}, kCtx})); }, ctx + "32 03 aa 01 00"},
      {"free create_account",
       [](auto& c) { return "account " + create_account(c, {builders::AccountBuilder{}, kCtx}).to_string(); },
       ctx + "32 02 5a 00", "account 01000000000000000000000000000000"},
      {"free action", [](auto& c) { return tx(action(c, {builders::ActionBuilder("n", kA), kCtx})); },
       ctx + "32 1c a2 01 19 0a 01 6e 1a 10 " + A + " 22 02 12 00"},
      {"free documents",
       [](auto& c) {
         // One deletion from the Banks collection under key "k" is the only operation.
         builders::DocumentBuilder operations;
         operations.delete_custom(r42::protos::Collection::Banks, "k");
         return tx(documents(c, {std::move(operations), kCtx}));
       },
       ctx + "32 13 82 01 10 12 0e 1a 0c 0a 05 62 61 6e 6b 73 12 03 6a 01 6b"},
  };
}

// The payload's bytes after its nonce and timestamp, which lead the canonical encoding.
std::string payload_tail(const transaction::TransactionRequestPayload& payload, const std::string& bytes) {
  // Nonce and timestamp change on every call, so they are removed and only the rest of the payload
  // is compared. The prefix check assumes they are encoded first.
  transaction::TransactionRequestPayload head;
  head.set_nonce(payload.nonce());
  head.set_timestamp(payload.timestamp());
  const std::string prefix = r42::protos::encode_to_vec(head);
  // EXPECT_EQ rather than ASSERT_EQ, so a mismatched prefix is reported while the tail is still
  // returned for the caller's comparison.
  EXPECT_EQ(bytes.substr(0, prefix.size()), prefix);
  return spaced_hex(std::string_view(bytes).substr(prefix.size()));
}

// A single signer is shared by all cases so that the public key embedded by create_token matches
// the key reported in the signature.
TEST(ReadyMadeWrites, SignExactlyThePayloadTheyBuild) {
  const auto signer = ed25519_signer();
  const std::string public_key(signer.public_key());
  for (const auto& c : write_cases(public_key)) {
    SCOPED_TRACE(c.name);
    Ledger ledger(signer);
    // Every case gets a parseable created id; the create_account cases read it and the other
    // writes ignore it.
    ledger.reply.set_account_created(kA.to_be_string());

    // Reading the clock before and after the write bounds the payload's timestamp to the time of
    // the call.
    const std::uint64_t before = transaction_timestamp(std::chrono::system_clock::now());
    EXPECT_EQ(c.write(ledger.client), c.result);
    const std::uint64_t after = transaction_timestamp(std::chrono::system_clock::now());

    // Each write must send exactly one envelope; the size is asserted so that sent[0] below is
    // valid.
    ASSERT_EQ(ledger.sent.size(), 1u);
    const RequestEnvelope& envelope = ledger.sent[0];
    transaction::TransactionRequestPayload payload;
    ASSERT_TRUE(payload.ParseFromString(envelope.payload()));
    EXPECT_EQ(payload_tail(payload, envelope.payload()), c.payload_tail);
    EXPECT_GE(payload.timestamp(), before);
    EXPECT_LE(payload.timestamp(), after);

    // The signature is the signer's, over exactly the payload bytes.
    EXPECT_EQ(envelope.signature().public_key(), public_key);
    EXPECT_EQ(envelope.signature().algorithm(), r42::signing::kAlgorithmEd25519);
    EXPECT_TRUE(r42::protos::verify(envelope.signature(), envelope.payload()).has_value());
    // Appending one zero byte must make verification fail, which shows the signature covers
    // exactly the payload's length and bytes.
    EXPECT_FALSE(r42::protos::verify(envelope.signature(), envelope.payload() + '\0').has_value());
  }
}

// Without a signer, every write must throw NoSigner and never call create_transaction.
TEST(ReadyMadeWrites, WithoutSignerFailBeforeSendingAnything) {
  for (const auto& c : write_cases("")) {
    SCOPED_TRACE(c.name);
    Ledger ledger(std::nullopt);
    // Times(0) replaces the recording default, so any send fails the test instead of being
    // recorded.
    EXPECT_CALL(ledger.client, create_transaction(_)).Times(0);
    EXPECT_EQ(outcome([&] { c.write(ledger.client); }), "NoSigner: Signer required");
  }
  // signed_transaction sends nothing itself, yet it is expected to require a signer as well.
  Ledger ledger(std::nullopt);
  EXPECT_EQ(outcome([&] { signed_transaction(ledger.client, one_step_transfer(), ""); }),
            "NoSigner: Signer required");
}

// A failing signature must surface as the signing error, with nothing sent.
TEST(ReadyMadeWrites, SignerFailureSendsNothing) {
  Ledger ledger(R42CoreClient::Signer(std::make_shared<const BrokenSigner>()));
  EXPECT_CALL(ledger.client, create_transaction(_)).Times(0);
  EXPECT_EQ(outcome([&] { ledger.client.commit_transfer(1, true, ""); }), "Signing: internal");
  EXPECT_EQ(outcome([&] { ledger.client.create_token(kA, 1, std::nullopt, ""); }), "Signing: internal");
}

// The mock throws the ledger's refusal from create_transaction, and the write is expected to pass
// it on: the text is the variant name, then the code's name, then the message.
TEST(ReadyMadeWrites, PassOnTheRefusalOfTheLedger) {
  Ledger ledger(ed25519_signer());
  transaction::TransactionError refusal;
  refusal.set_code(transaction::TransactionError::NOT_FOUND);
  refusal.set_message("no such account");
  EXPECT_CALL(ledger.client, create_transaction(_)).WillOnce([&](RequestEnvelope) -> transaction::TransactionResponse {
    throw R42Error(refusal);
  });
  EXPECT_EQ(outcome([&] { ledger.client.freeze_account(kA, true, ""); }), "Transaction: NotFound: no such account");
}

// The created id must be exactly 16 bytes; 15, 17 and 0 bytes all fail with the invalid-length
// text.
TEST(ReadyMadeWrites, CreateAccountReadsTheCreatedId) {
  struct Case {
    std::string created;
    std::string result;
  };
  const Case cases[] = {
      {from_hex("01800002000000000000000000000002"), "ok"},
      {from_hex("018000020000000000000000000000"), "InvalidAccountId: invalid length for raw ID byte slice"},
      {from_hex("0180000200000000000000000000000200"), "InvalidAccountId: invalid length for raw ID byte slice"},
      {"", "InvalidAccountId: invalid length for raw ID byte slice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result + " " + spaced_hex(c.created));
    Ledger ledger(ed25519_signer());
    ledger.reply.set_account_created(c.created);
    EXPECT_EQ(outcome([&] { ledger.client.create_account({}, ""); }), c.result);
    // The id is parsed only after the ledger accepted the transaction, so even the failing cases
    // record one send.
    EXPECT_EQ(ledger.sent.size(), 1u);  // the ledger has taken the transaction either way
  }

  // Sixteen bytes that are no account id fail with the validation's own error.
  Ledger ledger(ed25519_signer());
  // Sixteen bytes pass the length check but fail a later check, which shows up as InvalidDepth.
  ledger.reply.set_account_created(from_hex("01000000000000000000000000000008"));
  try {
    ledger.client.create_account({}, "");
    // Reached only if create_account did not throw, turning a missing error into a failure.
    FAIL() << "no error";
  } catch (const R42Error& e) {
    ASSERT_EQ(e.kind(), R42Error::Kind::InvalidAccountId);
    // cause<T> exposes the wrapped AccountIdError, so its own kind can be checked beyond the
    // R42Error kind.
    EXPECT_EQ(e.cause<r42::sdk::types::AccountIdError>()->kind(), r42::sdk::types::AccountIdError::Kind::InvalidDepth);
  }
}

// When the reply carries a token, create_token returns it alongside the transaction id.
TEST(ReadyMadeWrites, CreateTokenHandsOnTheIssuedToken) {
  Ledger ledger(ed25519_signer());
  ledger.reply.mutable_token()->mutable_data()->set_id(5);
  const auto issue = ledger.client.create_token(kA, 1, std::nullopt, "");
  EXPECT_EQ(issue.tx_id, 77u);
  ASSERT_TRUE(issue.token.has_value());
  EXPECT_EQ(issue.token->data().id(), 5u);
}

// signed_transaction builds and signs a request without sending it, and the test expects sent to
// stay empty.
TEST(SignedTransaction, CarriesTheGivenVariantAndFreshNonces) {
  Ledger ledger(ed25519_signer());
  auto first = signed_transaction(ledger.client, builders::AccountBuilder{}.into_message(), "x");
  // The second request reuses the first's data, so the only difference checked is the nonce, which
  // must be fresh for each call.
  auto second = ledger.client.signed_transaction(first.request.data(), "x");
  EXPECT_TRUE(first.request.data().has_create_ledger_account());
  EXPECT_EQ(first.request.context_id(), "x");
  // payload is the canonical encoding of request, the bytes the signature covers.
  EXPECT_EQ(first.payload, r42::protos::encode_to_vec(first.request));
  EXPECT_NE(first.request.nonce(), second.request.nonce());
  EXPECT_TRUE(ledger.sent.empty());
}

TEST(SignedTransaction, TimestampIsMicrosecondsSinceTheEpoch) {
  using namespace std::chrono;
  const auto epoch = system_clock::time_point{};
  // 1'700'000'000 s plus 123'456'789 ns gives 1'700'000'000'123'456 µs; the leftover 789 ns are
  // truncated, not rounded.
  EXPECT_EQ(transaction_timestamp(epoch + seconds(1'700'000'000) + nanoseconds(123'456'789)), 1'700'000'000'123'456u);
  // 999 ns is under one microsecond, so it truncates to 0.
  EXPECT_EQ(transaction_timestamp(epoch + nanoseconds(999)), 0u);
  EXPECT_EQ(transaction_timestamp(epoch), 0u);
  // A time before the epoch cannot be converted and throws the SysTime error instead.
  EXPECT_EQ(outcome([&] { transaction_timestamp(epoch - nanoseconds(1)); }),
            "SysTime: second time provided was later than self");
}

// get_bank accepts a Uuid, a ResourceId or a byte vector, and each form is forwarded as the raw id
// bytes.
TEST(GetBank, TakesEveryDocumentIdForm) {
  NiceMock<MockR42CoreClient> client;
  const auto uuid = *r42::sdk::types::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  std::vector<std::string> asked;
  ON_CALL(client, get_bank).WillByDefault([&](std::string id) {
    asked.push_back(spaced_hex(id));
    return r42::sdk::types::Bank{};
  });
  get_bank(client, uuid);
  // The ResourceId is built from the string "0a0b" and arrives as the two bytes 0a 0b.
  get_bank(client, r42::sdk::types::ResourceId::from_str("0a0b"));
  // An empty vector is forwarded as an empty id rather than rejected.
  get_bank(client, std::vector<std::uint8_t>{});
  EXPECT_THAT(asked, ::testing::ElementsAre("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff", "0a 0b", ""));
}

}  // namespace
