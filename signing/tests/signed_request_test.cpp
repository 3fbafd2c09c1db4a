// The composite signing operations (sign_payload, sign_request, endorse) and the envelope made
// from a signed request, for every kind of signer.
#include "r42/signing/signed_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/protos/signature.hpp"
#include "r42/signing/dyn_signer.hpp"
#include "r42/signing/error.hpp"
#include "r42/signing/key_pair.hpp"
#include "r42/signing/vault.hpp"
#include "r42/testing/fake_vault.hpp"
#include "sdk/api.pb.h"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "support.hpp"

namespace r42::signing {
namespace {

namespace tx = r42::sdk::transaction;
using r42::sdk::metadata::Contract;
using testing::openssl_verifies;
using testing::unhex_str;

// Pairs a label for SCOPED_TRACE with a signer seen only through the Signer interface, so each
// test runs the same checks over every implementation.
struct NamedSigner {
  std::string name;
  std::shared_ptr<const Signer> signer;
};

// Both key kinds, directly and through the shared handle.
std::vector<NamedSigner> signers() {
  // The handles wrap these same KeyPair objects, so the direct and the forwarded entries sign with
  // identical keys and their results can be compared.
  auto ed = std::make_shared<const KeyPair>(testing::ed_fixture());
  auto p256 = std::make_shared<const KeyPair>(testing::p256_fixture());
  return {{"Ed25519", ed},
          {"P-256", p256},
          {"Ed25519 through the handle", std::make_shared<const DynSignerWrapper>(ed)},
          {"P-256 through the handle", std::make_shared<const DynSignerWrapper>(p256)}};
}

// True when protos::verify returns a value for this signature over these bytes. Any error it
// reports is dropped, so callers see only pass or fail.
bool verifies(const tx::Signature& signature, std::string_view message) {
  return protos::verify(signature, message).has_value();
}

// A request with every kind of field set, long enough that its bytes live on the heap.
tx::TransactionRequestPayload transfer_payload() {
  tx::TransactionRequestPayload payload;
  // Every scalar field is non-zero, so none is left out of the encoding as a default.
  payload.set_nonce(0xfedcba9876543210u);
  payload.set_timestamp(1'700'000'000'123'456u);
  payload.set_context_id("context-id");
  auto* step = payload.mutable_data()->mutable_transfer()->add_transfer_steps();
  step->set_from_account_id(std::string(16, '\x01'));
  step->set_to_account_id(std::string(16, '\x02'));
  step->set_amount(250);
  return payload;
}

// For each signer, the Signature holds the signer's own public key and algorithm. Ed25519 gives a
// 32-byte raw key and a 64-byte signature; P-256 gives a 65-byte uncompressed point and a DER
// signature of at most 72 bytes.
TEST(SignPayload, CarriesKeyAlgorithmAndASignatureOfExactlyThePayload) {
  for (const auto& [name, signer] : signers()) {
    SCOPED_TRACE(name);
    const bool ed = signer->algorithm() == kAlgorithmEd25519;
    tx::Signature signature = signer->sign_payload("payload");
    EXPECT_EQ(signature.public_key(), signer->public_key());
    EXPECT_EQ(signature.public_key().size(), ed ? 32u : 65u);
    EXPECT_EQ(signature.algorithm(), ed ? tx::Signature::ED25519 : tx::Signature::P256_SHA256_ASN1);
    if (ed) {
      EXPECT_EQ(signature.signature().size(), 64u);
    } else {
      EXPECT_LE(signature.signature().size(), 72u);
    }
    EXPECT_TRUE(verifies(signature, "payload"));
    // Adding one byte must break verification, which shows the signature covers exactly the
    // payload and nothing else.
    EXPECT_FALSE(verifies(signature, "payload!"));
  }
}

// A request with no field set encodes to zero bytes, so the envelope's payload is empty and the
// signature covers the empty message.
TEST(SignRequest, AnAllDefaultRequestSignsTheEmptyPayload) {
  for (const auto& [name, signer] : signers()) {
    SCOPED_TRACE(name);
    auto envelope = signer->sign_request(r42::sdk::ListBanksRequest()).into_envelope();
    EXPECT_EQ(envelope.payload(), "");
    ASSERT_TRUE(envelope.has_signature());
    EXPECT_TRUE(verifies(envelope.signature(), ""));
    // (OpenSSL's command-line tool cannot take an empty message with -rawin; the exact bytes
    // of the Ed25519 case below stand in for it.)
    // On the wire: no field 2, only the signature as field 3 (its length takes one byte for
    // Ed25519 and two for P-256).
    std::string wire;
    protos::request_envelope::encode(envelope, wire);
    const std::string signature = protos::encode_to_vec(envelope.signature());
    // A varint length takes one byte for values below 128 and two up to 16383. For example, 100
    // takes one byte and 200 takes two.
    const std::size_t length_bytes = signature.size() < 128 ? 1 : 2;
    EXPECT_EQ(wire.substr(0, 1), "\x1a");
    // Tag, length and signature account for every byte, which proves that no payload field was
    // written.
    EXPECT_EQ(wire.size(), 1 + length_bytes + signature.size());
    EXPECT_EQ(wire.substr(1 + length_bytes), signature);
  }
  // The Ed25519 key is RFC 8032's first test key, whose signature of the empty message is known.
  auto envelope = testing::ed_fixture().sign_request(r42::sdk::ListBanksRequest()).into_envelope();
  std::string wire;
  protos::request_envelope::encode(envelope, wire);
  // With the deterministic Ed25519 key the whole encoded envelope is fixed, so it can be compared
  // byte for byte.
  EXPECT_EQ(wire, "\x1a\x66\x12\x20" + unhex_str(testing::kEdPublicHex) + "\x1a\x40" +
                      unhex_str(testing::kEdEmptySignatureHex) + "\x20\x01");
}

TEST(SignRequest, TheEnvelopeCarriesExactlyTheSignedBytes) {
  const tx::TransactionRequestPayload request = transfer_payload();
  // The reference bytes come from a separate encoding of the same request, so sign_request is
  // checked against the canonical form rather than against its own output.
  const std::string canonical = protos::encode_to_vec(request);
  for (const auto& [name, signer] : signers()) {
    SCOPED_TRACE(name);
    SignedRequest<tx::TransactionRequestPayload> signed_request = signer->sign_request(request);
    EXPECT_EQ(signed_request.payload, canonical);
    EXPECT_EQ(protos::encode_to_vec(signed_request.request), canonical);  // the request as given
    EXPECT_TRUE(verifies(signed_request.signature, canonical));

    // The payload and the signature move into the envelope: their buffers are the same ones.
    const char* payload_bytes = signed_request.payload.data();
    const char* signature_bytes = signed_request.signature.signature().data();
    // A copy kept for comparison after the move, because the signature member is left moved-from.
    const tx::Signature signature = signed_request.signature;
    r42::sdk::RequestEnvelope envelope = std::move(signed_request).into_envelope();
    EXPECT_EQ(envelope.payload().data(), payload_bytes);
    EXPECT_EQ(envelope.signature().signature().data(), signature_bytes);

    // What a transport writes reads back as those bytes and that signature, and both our
    // verifier and OpenSSL's command-line tool accept the signature over the payload.
    std::string wire;
    protos::request_envelope::encode(envelope, wire);
    // Decoding the written bytes plays the receiving side of a transport.
    auto sent = protos::decode<r42::sdk::RequestEnvelope>(wire);
    EXPECT_EQ(sent.payload(), canonical);
    // Comparing the encodings compares every field of the two Signature messages at once.
    EXPECT_EQ(protos::encode_to_vec(sent.signature()), protos::encode_to_vec(signature));
    EXPECT_TRUE(verifies(sent.signature(), sent.payload()));
    EXPECT_TRUE(openssl_verifies(sent.signature().algorithm(), sent.signature().public_key(), sent.payload(),
                                 sent.signature().signature()));
    // A changed message must make the external tool refuse, so a passing check above cannot come
    // from a tool that accepts everything.
    EXPECT_FALSE(openssl_verifies(sent.signature().algorithm(), sent.signature().public_key(), sent.payload() + "x",
                                  sent.signature().signature()));
  }
}

// The canonical encoding of a list of two ledger transfers, as a contract holds it.
std::string ledger_transfers(std::uint64_t valid_until = 1'700'000'000'000'000u) {
  tx::CreateLedgerTransfers transfers;
  for (const char* ledger : {"ledger-a", "ledger-b"}) {
    auto* transfer = transfers.add_transfers();
    transfer->set_ledger_id(ledger);
    transfer->set_nonce(7);
    auto* step = transfer->mutable_transfer()->add_transfer_steps();
    step->set_from_account_id(std::string(16, '\x03'));
    step->set_to_account_id(std::string(16, '\x04'));
    step->set_amount(99);
  }
  transfers.set_valid_until(valid_until);
  return protos::encode_to_vec(transfers);
}

// Appends an endorsement for ledger_id. With nullopt the endorsement has no signature field at
// all.
void add_endorsement(Contract& contract, const std::string& ledger_id, std::optional<tx::Signature> signature) {
  auto* endorsement = contract.add_endorsements();
  endorsement->set_ledger_id(ledger_id);
  if (signature) *endorsement->mutable_signature() = *signature;
}

// Each case builds a contract for the given signer, calls endorse with ledger id ledger-new, and
// checks the outcome. Appended returns true and adds one endorsement. Unchanged returns false. The
// other outcomes throw an EndorseError of the matching kind. In every case except Appended, the
// contract's encoding stays byte-identical.
TEST(Endorse, Table) {
  const std::string transactions = ledger_transfers();
  // A fresh random Ed25519 key, unlike every fixture key, signs the endorsements that belong to
  // another party.
  const KeyPair other = KeyPair(Ed25519::new_key_pair(std::nullopt));

  enum class Outcome { Appended, Unchanged, InvalidEndorsement, Undecodable, NotCanonical };
  struct Case {
    std::string name;
    std::function<Contract(const Signer&)> contract;
    Outcome outcome;
    std::string error = {};  // the text of an EndorseError and of its cause, if any
  };
  // Builds a contract whose only set field is transactions.
  auto with = [](std::string bytes) {
    Contract c;
    c.set_transactions(std::move(bytes));
    return c;
  };
  auto plain = [&](const Signer&) { return with(transactions); };
  // The quoted ledger id is the one on the bad endorsement, not the id passed to endorse.
  const std::string refused_endorsement =
      "endorsement of ledger \"mine\" bears this signer's public key but does not verify over the contract's "
      "transactions";

  const std::vector<Case> cases = {
      {"no endorsements yet", plain, Outcome::Appended},
      {"another key's endorsement stays in front",
       [&](const Signer&) {
         auto c = with(transactions);
         add_endorsement(c, "theirs", other.sign_payload(transactions));
         return c;
       },
       Outcome::Appended},
      {"an endorsement without a signature does not count",
       [&](const Signer&) {
         auto c = with(transactions);
         add_endorsement(c, "mine", std::nullopt);
         return c;
       },
       Outcome::Appended},
      {"already endorsed by this key, whatever ledger id is given now",
       [&](const Signer& signer) {
         auto c = with(transactions);
         add_endorsement(c, "theirs", other.sign_payload(transactions));
         // This signer's valid endorsement is recognised by its public key, so endorse returns
         // false even though the new ledger id differs from "mine".
         add_endorsement(c, "mine", signer.sign_payload(transactions));
         return c;
       },
       Outcome::Unchanged},
      {"this key's endorsement signs other bytes",
       [&](const Signer& signer) {
         auto c = with(transactions);
         // The key matches but the signature covers other bytes, so endorse refuses rather than
         // add a second endorsement.
         add_endorsement(c, "mine", signer.sign_payload(transactions + "x"));
         return c;
       },
       Outcome::InvalidEndorsement, refused_endorsement},
      {"this key's endorsement under the other algorithm",
       [&](const Signer& signer) {
         auto c = with(transactions);
         auto signature = signer.sign_payload(transactions);
         // Same key and signature bytes with only the algorithm flipped; verifying under the other
         // algorithm fails.
         signature.set_algorithm(signature.algorithm() == tx::Signature::ED25519 ? tx::Signature::P256_SHA256_ASN1
                                                                                  : tx::Signature::ED25519);
         add_endorsement(c, "mine", signature);
         return c;
       },
       Outcome::InvalidEndorsement, refused_endorsement},
      {"a good endorsement by this key does not cover a bad one",
       [&](const Signer& signer) {
         auto c = with(transactions);
         add_endorsement(c, "first", signer.sign_payload(transactions));
         // A good endorsement by this key comes first, yet the later bad one is still refused, so
         // endorse does not stop at the first good endorsement of the key.
         add_endorsement(c, "mine", signer.sign_payload("other bytes"));
         return c;
       },
       Outcome::InvalidEndorsement, refused_endorsement},
      {"transactions cut short", [&](const Signer&) { return with(transactions.substr(0, 20)); }, Outcome::Undecodable,
       "contract transactions do not decode as ledger transfers / failed to decode Protobuf message: "
       "CreateLedgerTransfers.transfers: buffer underflow"},
      {"transactions of the wrong wire type", [&](const Signer&) { return with("\x08\x01"); }, Outcome::Undecodable,
       "contract transactions do not decode as ledger transfers / failed to decode Protobuf message: "
       "CreateLedgerTransfers.transfers: invalid wire type: Varint (expected LengthDelimited)"},
      {"a request payload is no contract", [&](const Signer&) { return with(protos::encode_to_vec(transfer_payload())); },
       Outcome::Undecodable,
       "contract transactions do not decode as ledger transfers / failed to decode Protobuf message: "
       "CreateLedgerTransfers.transfers: invalid wire type: Varint (expected LengthDelimited)"},
      {"a field the list does not have", [&](const Signer&) { return with(transactions + "\x18\x01"); },
       Outcome::NotCanonical, "contract transactions are not in canonical form"},
      {"a default written out", [&](const Signer&) { return with(std::string("\x10\x00", 2)); }, Outcome::NotCanonical,
       "contract transactions are not in canonical form"},
      {"an overlong varint", [&](const Signer&) { return with(std::string("\x10\x81\x00", 3)); },
       Outcome::NotCanonical, "contract transactions are not in canonical form"},
      {"fields out of order", [&](const Signer&) { return with("\x10\x01" + ledger_transfers(0)); },
       Outcome::NotCanonical, "contract transactions are not in canonical form"},
  };

  // Every case runs for each of the four signers, and the contract is rebuilt with that signer's
  // key.
  for (const auto& [signer_name, signer] : signers()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(signer_name + ": " + c.name);
      Contract contract = c.contract(*signer);
      // A snapshot taken before endorse runs, used to show that refusals and failures leave the
      // contract as it was.
      const std::string before = protos::encode_to_vec(contract);
      std::string error;
      bool appended = false;
      try {
        appended = signer->endorse(contract, "ledger-new");
      } catch (const EndorseError& e) {
        error = e.what();
        try {
          // Any nested cause is appended after " / ", so the expected strings name both layers,
          // e.g. the decode failure under the Undecodable message.
          std::rethrow_if_nested(e);
        } catch (const std::exception& cause) {
          error += std::string(" / ") + cause.what();
        }
        // Only the three throwing outcomes reach this point, and each maps to one EndorseError
        // kind.
        EXPECT_EQ(e.kind(), c.outcome == Outcome::InvalidEndorsement ? EndorseError::Kind::InvalidEndorsement
                            : c.outcome == Outcome::Undecodable      ? EndorseError::Kind::Undecodable
                                                                     : EndorseError::Kind::NotCanonical);
      }
      // Cases that do not throw expect an empty error string.
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(appended, c.outcome == Outcome::Appended);
      if (c.outcome != Outcome::Appended) {
        EXPECT_EQ(protos::encode_to_vec(contract), before);
        continue;
      }
      // The new endorsement comes last; what was there stays byte for byte.
      Contract earlier = contract;
      // Dropping the last endorsement must restore the original bytes, proving that endorse only
      // appended.
      earlier.mutable_endorsements()->RemoveLast();
      EXPECT_EQ(protos::encode_to_vec(earlier), before);
      const auto& added = contract.endorsements(contract.endorsements_size() - 1);
      EXPECT_EQ(added.ledger_id(), "ledger-new");
      EXPECT_EQ(added.signature().public_key(), signer->public_key());
      EXPECT_EQ(added.signature().algorithm(), signer->algorithm());
      EXPECT_TRUE(verifies(added.signature(), transactions));
      // Endorsing again changes nothing.
      const std::string endorsed = protos::encode_to_vec(contract);
      // A second endorse finds the new endorsement by its public key and returns false, even with
      // another ledger id.
      EXPECT_FALSE(signer->endorse(contract, "ledger-other"));
      EXPECT_EQ(protos::encode_to_vec(contract), endorsed);
    }
  }
}

TEST(EndorseError, DebugForms) {
  // The quote inside the ledger id is escaped both in the debug form and in the message text.
  EXPECT_EQ(EndorseError::invalid_endorsement("a\"b").debug().compact(), "InvalidEndorsement(\"a\\\"b\")");
  EXPECT_EQ(EndorseError::invalid_endorsement("a\"b").what(),
            std::string("endorsement of ledger \"a\\\"b\" bears this signer's public key but does not verify over "
                        "the contract's transactions"));
  EXPECT_EQ(EndorseError::undecodable().debug().compact(), "Undecodable");
  EXPECT_EQ(EndorseError::not_canonical().debug().compact(), "NotCanonical");
}

// A signer whose every signature fails, as a Vault that has gone away does.
class FailingSigner final : public Signer {
 public:
  // Every signing call throws SigningError::internal, while the key and algorithm still answer;
  // any failure seen therefore comes from signing alone.
  std::string sign(std::string_view) const override { throw SigningError::internal(); }
  std::string_view public_key() const override { return "key"; }
  std::int32_t algorithm() const override { return kAlgorithmEd25519; }
};

TEST(Signer, ASigningFailurePassesThroughAndLeavesNothingBehind) {
  DynSignerWrapper handle(std::make_shared<const FailingSigner>());
  // Runs f and returns the compact debug form of the SigningError it throws, or "no error".
  // Exceptions of other types propagate out.
  auto kind = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const SigningError& e) {
      return e.debug().compact();
    }
    return std::string("no error");
  };
  EXPECT_EQ(kind([&] { handle.sign_payload("m"); }), "Internal");
  EXPECT_EQ(kind([&] { handle.sign_request(transfer_payload()); }), "Internal");
  Contract contract;
  contract.set_transactions(ledger_transfers());
  EXPECT_EQ(kind([&] { handle.endorse(contract, "ledger"); }), "Internal");
  // The failed endorse leaves the contract without any endorsement.
  EXPECT_EQ(contract.endorsements_size(), 0);
}

// VaultTransit works behind the same handle. Its signed requests pass the openssl tool, and
// endorsing twice adds only one endorsement.
TEST(Signer, TheVaultSignerSignsRequestsAndEndorsesThroughTheHandle) {
  using r42::testing::FakeVault;
  FakeVault vault("vault-token");
  vault.add_key("endorser", FakeVault::KeyType::ecdsa_p256);
  VaultTransit::Settings settings;
  settings.address = vault.address();
  settings.token = "vault-token";
  settings.key_name = "endorser";
  settings.algorithm = kAlgorithmP256Sha256Asn1;
  // Construction reads the key from the fake Vault, so the public key is known before the first
  // signature.
  DynSignerWrapper handle(std::make_shared<const VaultTransit>(std::move(settings)));

  auto envelope = handle.sign_request(transfer_payload()).into_envelope();
  EXPECT_EQ(envelope.payload(), protos::encode_to_vec(transfer_payload()));
  EXPECT_EQ(envelope.signature().public_key(), handle.public_key());
  EXPECT_EQ(envelope.signature().algorithm(), tx::Signature::P256_SHA256_ASN1);
  // The algorithm is passed as the constant here, because the openssl helper takes the numeric
  // Signature value.
  EXPECT_TRUE(openssl_verifies(kAlgorithmP256Sha256Asn1, envelope.signature().public_key(), envelope.payload(),
                               envelope.signature().signature()));

  Contract contract;
  contract.set_transactions(ledger_transfers());
  handle.endorse(contract, "ledger");
  ASSERT_EQ(contract.endorsements_size(), 1);
  EXPECT_TRUE(verifies(contract.endorsements(0).signature(), contract.transactions()));
  // The second call finds the endorsement it just made and appends nothing.
  handle.endorse(contract, "ledger");
  EXPECT_EQ(contract.endorsements_size(), 1);
}

}  // namespace
}  // namespace r42::signing
