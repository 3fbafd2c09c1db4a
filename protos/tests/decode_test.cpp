/*
 * Tests the strict decoder: decode, Checked::check, decode_into, merge_from, and DecodeError with
 * its description and path. A table of malformed inputs fixes the exact error text of each fault.
 * Every input in the table goes through decode_as, which also requires the check-only path to fail
 * the same way, or to decode to the same message. The remaining tests pin down how repeated
 * fields, oneof members, unknown fields, padded varints and the nesting limit are handled.
 */
#include "r42/protos/decode.hpp"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "r42/protos/codec.hpp"
#include "sdk/api.pb.h"
#include "sdk/document.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "r42/testing/hex.hpp"

namespace {

using r42::protos::Checked;
using r42::protos::decode;
using r42::protos::DecodeError;
using r42::protos::encode_to_vec;
using r42::testing::from_hex;
using r42::testing::to_spaced_hex;
namespace tx = r42::sdk::transaction;
using Operation = r42::sdk::Operation;

// Decodes `bytes` as M. Checking the bytes without decoding them must fail as decoding them
// does, and checked bytes must decode to the same message.
template <class M>
void decode_as(std::string_view bytes) {
  std::optional<Checked<M>> checked;
  std::string check_error;
  try {
    // Checking takes an owned string copy of the bytes; its error text is kept to compare with
    // decoding's.
    checked = Checked<M>::check(std::string(bytes));
  } catch (const DecodeError& e) {
    check_error = e.what();
  }
  M message;
  try {
    message = decode<M>(bytes);
  } catch (const DecodeError& e) {
    // When decoding fails, checking must have failed with the same text. The rethrow lets
    // error_text see the error.
    EXPECT_EQ(check_error, e.what());
    throw;
  }
  // Reached only when decoding succeeded, so checking must have succeeded too; otherwise its text
  // is reported.
  ASSERT_TRUE(checked) << check_error;
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(checked->decode(), message));
}

// The text of the DecodeError that decoding throws, or "" when it decodes.
std::string error_text(void (*decoder)(std::string_view), const std::string& bytes) {
  try {
    decoder(bytes);
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "";
}

struct Malformed {
  const char* what;
  void (*decoder)(std::string_view);
  const char* input;
  const char* text;  // after "failed to decode Protobuf message: "
};

// Paths are innermost first, one "Type.field: " frame for each known field being read when the
// fault was met; a fault in an unknown field or a key gets no frame. Traces: "12 02 12 05" is a
// token signature of 2 bytes whose public_key claims 5. "80 80 80 80 10" is 2^32, too large for a
// key. A tenth varint byte may add only the 64th bit, so 02 there is invalid. "0e" is field 1 with
// wire type 6. In the Exp case the map entry adds no frame of its own.
const Malformed kMalformed[] = {
    // buffer underflow
    {"nested message longer than the input", decode_as<tx::OfflineToken>, "12 05 12 01",
     "OfflineToken.signature: buffer underflow"},
    {"bytes field longer than the input", decode_as<tx::OfflineToken>, "12 02 12 05",
     "Signature.public_key: OfflineToken.signature: buffer underflow"},
    {"fixed64 cut off", decode_as<tx::TransactionResponse>, "21 01 02 03",
     "TransactionResponse.timestamp: buffer underflow"},
    {"float member cut off", decode_as<r42::sdk::Value>, "5d 00 00", "Value.value: buffer underflow"},
    {"unknown field longer than the input", decode_as<tx::Signature>, "4a 05 00",
     "buffer underflow"},
    // invalid varint
    {"input ends inside a key", decode_as<tx::OfflineToken>, "12 01 80",
     "OfflineToken.signature: invalid varint"},
    {"input ends before a length", decode_as<tx::Signature>, "12",
     "Signature.public_key: invalid varint"},
    {"varint of eleven bytes", decode_as<tx::Signature>, "20 ff ff ff ff ff ff ff ff ff ff 01",
     "Signature.algorithm: invalid varint"},
    {"tenth varint byte above 1", decode_as<tx::Signature>, "20 ff ff ff ff ff ff ff ff ff 02",
     "Signature.algorithm: invalid varint"},
    // keys
    {"key above 32 bits", decode_as<tx::Signature>, "80 80 80 80 10",
     "invalid key value: 4294967296"},
    {"wire type 6", decode_as<tx::Signature>, "0e", "invalid wire type value: 6"},
    {"wire type 7", decode_as<tx::Signature>, "0f", "invalid wire type value: 7"},
    {"field number 0", decode_as<tx::Signature>, "00", "invalid tag value: 0"},
    // wrong wire type
    {"algorithm length-delimited inside a token", decode_as<tx::OfflineToken>, "12 02 22 00",
     "Signature.algorithm: OfflineToken.signature: invalid wire type: LengthDelimited (expected "
     "Varint)"},
    {"fixed64 as varint", decode_as<tx::TransactionResponse>, "20 01",
     "TransactionResponse.timestamp: invalid wire type: Varint (expected SixtyFourBit)"},
    {"float member length-delimited", decode_as<r42::sdk::Value>, "5a 00",
     "Value.value: invalid wire type: LengthDelimited (expected ThirtyTwoBit)"},
    {"double member as varint", decode_as<r42::sdk::Value>, "50 00",
     "Value.value: invalid wire type: Varint (expected SixtyFourBit)"},
    {"operation member as varint", decode_as<Operation>, "08 00",
     "Operation.operation: invalid wire type: Varint (expected LengthDelimited)"},
    {"transaction member as varint", decode_as<tx::TransactionData>, "50 01",
     "TransactionData.data: invalid wire type: Varint (expected LengthDelimited)"},
    {"known field as start group", decode_as<tx::Signature>, "13",
     "Signature.public_key: invalid wire type: StartGroup (expected LengthDelimited)"},
    {"known field as end group", decode_as<tx::Signature>, "14",
     "Signature.public_key: invalid wire type: EndGroup (expected LengthDelimited)"},
    {"deep in a payload", decode_as<tx::TransactionRequestPayload>, "32 06 52 04 0a 02 08 01",
     "TransferStep.from_account_id: CreateTransfer.transfer_steps: TransactionData.data: "
     "TransactionRequestPayload.data: invalid wire type: Varint (expected LengthDelimited)"},
    {"map value; the entry adds no pair", decode_as<r42::sdk::Exp>, "12 04 12 02 50 00",
     "Value.value: Exp.vars: invalid wire type: Varint (expected SixtyFourBit)"},
    // delimited length exceeded
    {"field runs past its message", decode_as<tx::OfflineToken>, "12 02 12 05 01 02 03 04 05",
     "OfflineToken.signature: delimited length exceeded"},
    {"packed values run past their length", decode_as<r42::sdk::Rule>, "22 01 80 01",
     "Rule.verbs: delimited length exceeded"},
    // groups
    {"end group outside a group", decode_as<tx::Signature>, "0c", "unexpected end group tag"},
    {"group closed by another number", decode_as<tx::Signature>, "0b 14",
     "unexpected end group tag"},
    {"group never closed", decode_as<tx::Signature>, "0b 08 01", "invalid varint"},
    // text
    {"currency not UTF-8", decode_as<tx::OfflineToken>, "0a 03 2a 01 ff",
     "Data.currency: OfflineToken.data: invalid string value: data is not UTF-8 encoded"},
    {"surrogate in a field mask path", decode_as<r42::sdk::DocumentOperations>,
     "12 09 12 07 22 05 0a 03 ed a0 80",
     "FieldMask.paths: UpdateDocument.field_mask: Operation.operation: "
     "DocumentOperations.operations: invalid string value: data is not UTF-8 encoded"},
};

// Every case runs through decode_as, so each text is the one that both checking and decoding must
// give.
TEST(StrictDecoder, MalformedInputGivesTheExactText) {
  for (const auto& c : kMalformed) {
    EXPECT_EQ(error_text(c.decoder, from_hex(c.input)),
              std::string("failed to decode Protobuf message: ") + c.text)
        << c.what;
  }
}

// Input: token field 2 of 2 bytes holding key 0x22, which is field 4 with wire type 2, where
// algorithm expects a varint.
TEST(StrictDecoder, ErrorCarriesDescriptionAndPathInnermostFirst) {
  try {
    decode<tx::OfflineToken>(from_hex("12 02 22 00"));
    FAIL() << "decoded";
  } catch (const DecodeError& e) {
    // The description carries neither the "failed to decode" prefix nor the path.
    EXPECT_EQ(e.description(), "invalid wire type: LengthDelimited (expected Varint)");
    std::vector<DecodeError::Frame> path{{"Signature", "algorithm"}, {"OfflineToken", "signature"}};
    EXPECT_EQ(e.path(), path);
  }
}

// A DescriptorProto with `levels` nested_type messages nested one in the other below it.
std::string nested_descriptors(int levels) {
  // Built from the inside out: each pass wraps the current body in a field 3 key (0x1a) and its
  // varint length. One level gives 1a 00; two levels give 1a 02 1a 00.
  std::string body;
  for (int i = 0; i < levels; ++i) {
    std::string outer = "\x1a";
    std::size_t n = body.size();
    // Writes the length as a base-128 varint, low 7 bits first, since deep bodies pass 127 bytes.
    while (n >= 0x80) {
      outer += static_cast<char>((n & 0x7F) | 0x80);
      n >>= 7;
    }
    outer += static_cast<char>(n);
    body = outer + body;
  }
  return body;
}

// An unknown field 9 holding `levels` groups nested one in the other.
std::string nested_groups(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    // 0x4b and 0x4c are field 9 with the start group and end group wire types (9<<3 = 0x48, plus 3
    // or 4).
    open += "\x4b";
    close += "\x4c";
  }
  return open + close;
}

TEST(StrictDecoder, NestingLimitIsOneHundredLevels) {
  EXPECT_NO_THROW(decode_as<google::protobuf::DescriptorProto>(nested_descriptors(100)));
  std::string expected = "failed to decode Protobuf message: ";
  // 100 nested messages below the top decode; the 101st fails, and each of the 101 nested_type
  // fields on the way gets a frame.
  for (int i = 0; i < 101; ++i) expected += "DescriptorProto.nested_type: ";
  expected += "recursion limit reached";
  EXPECT_EQ(error_text(decode_as<google::protobuf::DescriptorProto>, nested_descriptors(101)),
            expected);

  // Skipped groups count as levels too, as they do for the generated parser.
  EXPECT_NO_THROW(decode_as<tx::Signature>(nested_groups(100)));
  // Field 9 is unknown to Signature, so the failure carries no path.
  EXPECT_EQ(error_text(decode_as<tx::Signature>, nested_groups(101)),
            "failed to decode Protobuf message: recursion limit reached");
}

TEST(StrictDecoder, SignatureFields) {
  // Field 4 twice keeps the last; an unknown field 9 is skipped.
  auto s = decode<tx::Signature>(from_hex("12 01 07 20 01 48 05 20 05"));
  EXPECT_EQ(s.public_key(), "\x07");
  EXPECT_EQ(s.algorithm(), 5);
  // No field 4: P256_SHA256_ASN1.
  EXPECT_EQ(decode<tx::Signature>(from_hex("12 01 07")).algorithm(), 0);
  // A negative algorithm comes back as the same number; above 32 bits the low 32 are kept.
  EXPECT_EQ(decode<tx::Signature>(from_hex("20 ff ff ff ff ff ff ff ff ff 01")).algorithm(), -1);
  // 87 80 80 80 10 is 7 + 2^32, and keeping the low 32 bits leaves 7.
  EXPECT_EQ(decode<tx::Signature>(from_hex("20 87 80 80 80 10")).algorithm(), 7);
}

TEST(StrictDecoder, UnknownFieldsAreNotKept) {
  // Field 9 as a varint, as bytes and as a group holding a varint.
  auto s = decode<tx::Signature>(from_hex("48 01 12 01 07 4a 02 aa bb 4b 08 01 4c"));
  EXPECT_TRUE(s.GetReflection()->GetUnknownFields(s).empty());
  EXPECT_EQ(to_spaced_hex(encode_to_vec(s)), "12 01 07");
  // Also below the top level.
  auto t = decode<tx::OfflineToken>(from_hex("12 04 48 01 20 01"));
  // Inside the token's 4-byte signature, unknown 48 01 is dropped and only the algorithm (20 01)
  // is re-encoded.
  EXPECT_EQ(to_spaced_hex(encode_to_vec(t)), "12 02 20 01");
  decode_as<tx::OfflineToken>(from_hex("12 04 48 01 20 01"));
}

TEST(StrictDecoder, PaddedKeysAndLengthsDecode) {
  // public_key with its key and its length each padded to six bytes, inside a token.
  std::string sig = from_hex("92 80 80 80 80 00 81 80 80 80 80 00 07");
  // Key 0x12 and length 1 each take six bytes, plus the key byte itself: 6 + 6 + 1 = 13 = 0x0d.
  std::string token = from_hex("12 0d") + sig;
  tx::OfflineToken generated;
  ASSERT_FALSE(generated.ParseFromString(token));  // the generated parser alone refuses it
  EXPECT_EQ(decode<tx::OfflineToken>(token).signature().public_key(), "\x07");
  decode_as<tx::OfflineToken>(token);
}

TEST(StrictDecoder, ValueMembers) {
  // Field 2 with 300 reads back as 300, so the decoded int8 member is not cut to 8 bits.
  EXPECT_EQ(decode<r42::sdk::Value>(from_hex("10 ac 02")).int8_value(), 300);
  // 85 80 80 80 70 is 5 plus bits above 32, which are dropped.
  EXPECT_EQ(decode<r42::sdk::Value>(from_hex("20 85 80 80 80 70")).int32_value(), 5);
  // Any nonzero varint reads as true.
  EXPECT_TRUE(decode<r42::sdk::Value>(from_hex("60 02")).bool_value());
  // A string member followed by a bytes member: the later member wins.
  auto v = decode<r42::sdk::Value>(from_hex("0a 01 61 6a 01 02"));
  ASSERT_EQ(v.value_case(), r42::sdk::Value::kBytesValue);
  EXPECT_EQ(v.bytes_value(), "\x02");
}

TEST(StrictDecoder, RepeatedScalarsPackedOrNot) {
  // Packed [1, 2], plain 3, an empty packed run, then plain 4. All values are kept in input order,
  // and the empty run adds none.
  auto rule = decode<r42::sdk::Rule>(from_hex("22 02 01 02 20 03 22 00 20 04"));
  ASSERT_EQ(rule.verbs_size(), 4);
  EXPECT_EQ(rule.verbs(0), 1);
  EXPECT_EQ(rule.verbs(3), 4);
}

TEST(StrictDecoder, OperationOneOf) {
  // Two update_document entries merge: the paths of both stay, the later collection wins.
  auto merged = decode<Operation>(from_hex("12 07 0a 01 61 22 02 0a 00 12 07 0a 01 62 22 02 0a 00"));
  ASSERT_TRUE(merged.has_update_document());
  EXPECT_EQ(merged.update_document().collection(), "b");
  EXPECT_EQ(merged.update_document().field_mask().paths_size(), 2);
  // insert_document then delete_document: delete_document.
  auto last = decode<Operation>(from_hex("0a 03 0a 01 61 1a 03 0a 01 62"));
  ASSERT_TRUE(last.has_delete_document());
  EXPECT_EQ(last.delete_document().collection(), "b");
  // Field 2 of InsertDocument is skipped; the document stays empty without field 3.
  auto insert = decode<Operation>(from_hex("0a 03 12 01 78"));
  ASSERT_TRUE(insert.has_insert_document());
  EXPECT_EQ(insert.insert_document().document(), "");
}

TEST(StrictDecoder, TransactionDataOneOf) {
  // Field 10 twice merges: the steps of the second follow those of the first.
  auto twice = decode<tx::TransactionData>(from_hex("52 04 0a 02 20 01 52 04 0a 02 20 02"));
  ASSERT_EQ(twice.transfer().transfer_steps_size(), 2);
  EXPECT_EQ(twice.transfer().transfer_steps(1).amount(), 2u);
  // aa 01 is field 21. Whichever member comes last is the one kept.
  EXPECT_TRUE(decode<tx::TransactionData>(from_hex("52 00 aa 01 00")).has_initiate_transfer());
  EXPECT_TRUE(decode<tx::TransactionData>(from_hex("aa 01 00 52 00")).has_transfer());
  // Unknown field 13 in the data, field 3 in the payload.
  EXPECT_TRUE(decode<tx::TransactionData>(from_hex("68 01 52 00")).has_transfer());
  // The data field twice, first transfer and then commit_transfer.
  auto payload = decode<tx::TransactionRequestPayload>(from_hex("18 01 32 02 52 00 32 03 b2 01 00"));
  // The data field appears twice: the second, holding field 22 (b2 01), merges into the first, and
  // its member replaces transfer. 18 01 is the unknown payload field 3.
  EXPECT_TRUE(payload.data().has_commit_transfer());
}

TEST(StrictDecoder, DecodeIntoAndMergeFrom) {
  tx::Signature s;
  r42::protos::decode_into(s, from_hex("12 01 07 20 01"));
  // Five bytes are claimed but none follow, so decoding fails before s is touched.
  EXPECT_THROW(r42::protos::decode_into(s, from_hex("12 05")), DecodeError);
  EXPECT_EQ(s.public_key(), "\x07");  // unchanged by the failed decode
  // merge_from adds signature and keeps the earlier public_key and algorithm.
  r42::protos::merge_from(s, from_hex("1a 01 09"));
  EXPECT_EQ(s.public_key(), "\x07");
  EXPECT_EQ(s.signature(), "\x09");
  EXPECT_EQ(s.algorithm(), 1);
  // decode_into clears first, so only the new signature field remains.
  r42::protos::decode_into(s, from_hex("1a 01 09"));
  EXPECT_EQ(s.public_key(), "");
}

}  // namespace
