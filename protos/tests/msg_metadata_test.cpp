// Transfer-step annotations and contracts.
#include "r42/protos/metadata.hpp"

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include <string>

#include "msg_test_util.hpp"
#include "r42/protos/signature.hpp"
#include "sdk/metadata.pb.h"

namespace {

using namespace r42::protos::testing;
namespace md = r42::sdk::metadata;
namespace metadata = r42::protos::metadata;
using google::protobuf::Any;

// Builds an Any directly from the given type URL and raw value bytes. This lets tests feed the
// readers URLs and bytes that metadata::any would never produce.
Any annotation(std::string type_url, std::string value) {
  Any any;
  any.set_type_url(std::move(type_url));
  any.set_value(std::move(value));
  return any;
}

// Which kinds read `any` as present, in the order of the kinds.
std::string present_kinds(const Any& any) {
  std::string out;
  auto add = [&](bool present, const char* name) {
    // Names are joined by single spaces, so no match gives the empty string and one match gives
    // just that name.
    if (present) out += out.empty() ? name : std::string(" ") + name;
  };
  // Every reader is tried on the same Any independently, so one call shows both which kinds accept
  // it and which reject it.
  add(metadata::protobuf<md::Memo>(any).has_value(), "Memo");
  add(metadata::protobuf<md::Fee>(any).has_value(), "Fee");
  add(metadata::protobuf<md::Withdraw>(any).has_value(), "Withdraw");
  add(metadata::protobuf<md::Deposit>(any).has_value(), "Deposit");
  add(metadata::protobuf<md::Attachment>(any).has_value(), "Attachment");
  add(metadata::protobuf<md::Contract>(any).has_value(), "Contract");
  add(metadata::protobuf<md::SelfTransfer>(any).has_value(), "SelfTransfer");
  add(metadata::protobuf<md::RebalanceTransfer>(any).has_value(), "RebalanceTransfer");
  add(metadata::protobuf<metadata::OfflineToken>(any).has_value(), "OfflineToken");
  add(metadata::protobuf<md::OfflineTransfer>(any).has_value(), "OfflineTransfer");
  return out;
}

TEST(StepMetadata, MemoWrapsAndReadsBack) {
  // An empty memo still gets its type URL, and its value is empty because the default plaintext
  // encodes to nothing. Reading it back still succeeds.
  Any empty = metadata::any(metadata::memo(""));
  EXPECT_EQ(empty.type_url(), "r42.sdk.metadata.Memo");
  EXPECT_EQ(empty.value(), "");
  auto read = metadata::protobuf<md::Memo>(empty);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->plaintext(), "");

  Any abc = metadata::any(metadata::memo("abc"));
  // The plaintext is written as key 0x0a, length 3, then the three bytes.
  EXPECT_EQ(to_spaced_hex(abc.value()), "0a 03 61 62 63");
  EXPECT_EQ(metadata::protobuf<md::Memo>(abc)->plaintext(), "abc");
}

TEST(StepMetadata, EachKindHasItsExactTypeUrl) {
  // Each type URL is the bare full message name, with no type.googleapis.com/ prefix.
  EXPECT_EQ(metadata::any(md::Fee()).type_url(), "r42.sdk.metadata.Fee");
  EXPECT_EQ(metadata::any(md::Withdraw()).type_url(), "r42.sdk.metadata.Withdraw");
  EXPECT_EQ(metadata::any(md::Deposit()).type_url(), "r42.sdk.metadata.Deposit");
  EXPECT_EQ(metadata::any(md::Attachment()).type_url(), "r42.sdk.metadata.Attachment");
  EXPECT_EQ(metadata::any(md::Contract()).type_url(), "r42.sdk.metadata.Contract");
  EXPECT_EQ(metadata::any(md::SelfTransfer()).type_url(), "r42.sdk.metadata.SelfTransfer");
  EXPECT_EQ(metadata::any(md::RebalanceTransfer()).type_url(),
            "r42.sdk.metadata.RebalanceTransfer");
  EXPECT_EQ(metadata::any(metadata::OfflineToken()).type_url(), "r42.sdk.metadata.OfflineToken");
  EXPECT_EQ(metadata::any(md::OfflineTransfer()).type_url(), "r42.sdk.metadata.OfflineTransfer");
}

TEST(StepMetadata, ReadMatchesTheTypeUrlExactly) {
  struct Row {
    const char* type_url;
    const char* value_hex;
    const char* present;
  };
  // Each row gives a type URL, the value bytes in hex and the kinds expected to read it. A kind
  // reads the Any only when the URL equals its name exactly, with no prefix, leading slash, case
  // change or extra character, and when the value decodes. The same "0a 01 ff" value that fails as
  // a Memo is accepted as an OfflineToken.
  const Row rows[] = {
      {"r42.sdk.metadata.Memo", "0a 01 61", "Memo"},
      {"type.googleapis.com/r42.sdk.metadata.Memo", "", ""},
      {"/r42.sdk.metadata.Memo", "", ""},
      {"r42.sdk.metadata.memo", "", ""},
      {"r42.sdk.metadata.MemoX", "", ""},
      {"r42.sdk.metadata.Memo ", "", ""},
      {"r42.sdk.metadata.Memo", "0a 01 ff", ""},  // not UTF-8
      {"r42.sdk.metadata.Fee", "", "Fee"},
      {"r42.sdk.metadata.Fee", "08 01 12 02 01 02 1d 00 00 00 00", "Fee"},
      {"r42.sdk.metadata.Fee", "08", ""},  // a truncated field
      {"r42.sdk.metadata.RebalanceTransfer", "00", ""},  // field number 0
      {"r42.sdk.metadata.OfflineToken", "", "OfflineToken"},
      {"r42.sdk.metadata.OfflineToken", "0a 01 ff", "OfflineToken"},
      {"r42.sdk.metadata.OfflineToken", "0e", ""},  // wire type 6
      {"r42.sdk.metadata.Attachment", "10 07", "Attachment"},
      {"r42.sdk.metadata.OfflineTransfer", "08 05", "OfflineTransfer"},
      {"r42.sdk.metadata.OfflineTransfer", "0a 00", ""},
  };
  // The URL and hex streamed after a failed check identify the row.
  for (const auto& row : rows) {
    EXPECT_EQ(present_kinds(annotation(row.type_url, from_hex(row.value_hex))), row.present)
        << row.type_url << " / " << row.value_hex;
  }
  // A type value of 7 survives the read and is returned as the raw number.
  EXPECT_EQ(metadata::protobuf<md::Attachment>(annotation("r42.sdk.metadata.Attachment",
                                                          from_hex("10 07")))
                ->type(),
            7);
}

TEST(Contract, Encoding) {
  md::Contract contract;
  // An empty contract encodes to no bytes, and decoding no bytes gives a contract with no
  // endorsements.
  EXPECT_EQ(hex(contract), "");
  EXPECT_EQ(r42::protos::decode<md::Contract>("").endorsements_size(), 0);
  contract.add_endorsements()->mutable_signature();
  // A present but empty signature is still written: the endorsement holds the signature key with
  // length zero, and the contract wraps those two bytes.
  EXPECT_EQ(hex(contract), "12 02 12 00");
  contract.mutable_endorsements(0)->clear_signature();
  // Clearing the signature still leaves the endorsement written, now with length zero.
  EXPECT_EQ(hex(contract), "12 00");
}

TEST(Contract, Decoding) {
  // For the singular transactions field a later occurrence replaces an earlier one, while the
  // repeated endorsements are all kept in input order.
  run({
      {"the last transactions win", reencode<md::Contract>, "0a 01 01 0a 01 02", "0a 01 02"},
      {"endorsements in input order", reencode<md::Contract>, "12 03 0a 01 61 12 03 0a 01 62",
       "12 03 0a 01 61 12 03 0a 01 62"},
      {"a ledger id that is not UTF-8", reencode<md::Contract>, "12 03 0a 01 ff",
       decode_error("Endorsement.ledger_id: Contract.endorsements: invalid string value: data is "
                    "not UTF-8 encoded")},
      {"a signature's own field", reencode<md::Contract>, "12 04 12 02 22 00",
       decode_error("Signature.algorithm: Endorsement.signature: Contract.endorsements: invalid "
                    "wire type: LengthDelimited (expected Varint)")},
      {"transactions as a varint", reencode<md::Contract>, "08 01",
       decode_error("Contract.transactions: invalid wire type: Varint (expected "
                    "LengthDelimited)")},
  });
}

TEST(Contract, IdAndEndorsementCoverTheTransactionsBytes) {
  md::Contract contract;
  // contract_id is a 32-byte value that depends on the transactions bytes: an empty contract has a
  // fixed id, and setting transactions to "abc" changes it.
  EXPECT_EQ(to_spaced_hex(metadata::contract_id(contract)),
            "e3 b0 c4 42 98 fc 1c 14 9a fb f4 c8 99 6f b9 24 27 ae 41 e4 64 9b 93 4c a4 95 99 1b "
            "78 52 b8 55");
  contract.set_transactions("abc");
  EXPECT_EQ(to_spaced_hex(metadata::contract_id(contract)),
            "ba 78 16 bf 8f 01 cf ea 41 41 40 de 5d ae 22 23 b0 03 61 a3 96 17 7a 9c b4 10 ff 61 "
            "f2 00 15 ad");

  // An endorsement signed with OpenSSL over the transactions bytes, through the contract's
  // encoding and back.
  contract.set_transactions(fixture("signatures/data.bin"));
  auto* endorsement = contract.add_endorsements();
  endorsement->set_ledger_id("ledger");
  auto* signature = endorsement->mutable_signature();
  signature->set_public_key(fixture("signatures/ed25519.pub"));
  signature->set_signature(fixture("signatures/data.ed25519.sig"));
  signature->set_algorithm(r42::sdk::transaction::Signature::ED25519);
  // The contract is encoded and decoded before verifying, so the signature must still check
  // against the decoded transactions bytes after the round trip.
  auto back = r42::protos::decode<md::Contract>(r42::protos::encode_to_vec(contract));
  EXPECT_TRUE(r42::protos::verify(back.endorsements(0).signature(), back.transactions()));
}

}  // namespace
