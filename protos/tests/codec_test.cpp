/*
 * Pins the canonical encoder to exact bytes. cases() builds each message with the bytes it must
 * produce. The tests check those bytes against encode_to_vec and encoded_len, and check that
 * decoding and re-encoding gives the same bytes back. Other tests cover writing into fixed spans
 * and growable strings, the request_envelope writers, a descriptor-built message, and that
 * encoding prints nothing.
 */
#include "r42/protos/codec.hpp"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "r42/protos/decode.hpp"
#include "sdk/api.pb.h"
#include "sdk/document.pb.h"
#include "sdk/rbac.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "r42/testing/hex.hpp"

namespace {

using r42::protos::encode_to_vec;
using r42::protos::encoded_len;
using r42::testing::from_hex;
using r42::testing::to_spaced_hex;
namespace tx = r42::sdk::transaction;
namespace gp = google::protobuf;

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Encodes to 102 bytes: key and length (2) plus 32 for the public key, 2 plus 64 for the
// signature, and 2 for the algorithm varint.
tx::Signature ed25519_signature() {
  tx::Signature s;
  s.set_public_key(repeat('\x11', 32));
  s.set_signature(repeat('\x22', 64));
  s.set_algorithm(tx::Signature::ED25519);
  return s;
}

// Each case: a message and its exact canonical bytes.
struct Case {
  const char* what;
  // An owned copy, so later changes to the builder message do not alter the stored case.
  std::unique_ptr<gp::Message> message;
  std::string bytes;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Copies through New and CopyFrom, which is what lets each block below keep mutating one message
  // (e, p, v) between cases.
  auto add = [&](const char* what, const gp::Message& m, std::string bytes) {
    std::unique_ptr<gp::Message> copy(m.New());
    copy->CopyFrom(m);
    out.push_back({what, std::move(copy), std::move(bytes)});
  };

  {
    r42::sdk::RequestEnvelope e;
    *e.mutable_signature() = ed25519_signature();
    // 0x1a is field 3 with wire type 2 (3<<3|2 = 26), and 0x66 is the length 102.
    add("envelope with an empty payload: no field 2, the signature as field 3", e,
        "\x1a\x66" + encode_to_vec(ed25519_signature()));
    e.mutable_signature()->Clear();
    // Clearing the signature's contents keeps it present, so field 3 is still written with length
    // 0.
    add("an empty signature is still written", e, from_hex("1a 00"));
    e.clear_signature();
    e.set_payload("\x01");
    add("no signature, no field 3", e, from_hex("12 01 01"));
  }
  // 0x12 and 0x20 give field 2 with 32 bytes, 0x1a and 0x40 give field 3 with 64 bytes, and 0x20
  // 0x01 gives field 4 as varint 1.
  add("Ed25519 signature, 102 bytes", ed25519_signature(),
      "\x12\x20" + repeat('\x11', 32) + "\x1a\x40" + repeat('\x22', 64) + "\x20\x01");
  {
    tx::Signature s;
    s.set_public_key("\x04");
    s.set_signature("\x30");
    // Algorithm 0 is the default, so it is left out.
    add("P-256 signature: no field 4", s, from_hex("12 01 04 1a 01 30"));
    s.Clear();
    s.set_algorithm(static_cast<tx::Signature::Algorithm>(-1));
    // -1 is sign-extended to 64 bits: nine 0xff bytes carry 63 one-bits and the tenth byte, 01,
    // carries the last.
    add("negative algorithm: ten-byte varint", s, from_hex("20 ff ff ff ff ff ff ff ff ff 01"));
  }
  {
    tx::TransactionResponse r;
    r.set_tx_id(1);
    r.set_timestamp(2);
    r.set_account_created("\x07");
    // tx_id is field 1 (08 01), account_created is field 3 (1a 01 07), and timestamp is field 4 as
    // fixed64 (0x21 = 4<<3|1) with eight little-endian bytes.
    add("fields declared out of order are written in number order", r,
        from_hex("08 01 1a 01 07 21 02 00 00 00 00 00 00 00"));
  }
  {
    tx::TransactionRequestPayload p;
    add("payload at its defaults: no bytes", p, "");
    p.mutable_data();
    // mutable_data alone makes field 6 present (0x32 = 6<<3|2) with length 0.
    add("present data without a member", p, from_hex("32 00"));
    p.set_nonce(1);
    p.set_timestamp(2);
    p.mutable_data()->mutable_transfer();
    // Here data holds the transfer member, field 10 (0x52), itself empty.
    add("payload with an empty transfer", p, from_hex("08 01 10 02 32 02 52 00"));
    tx::TransactionData d;
    d.mutable_document_operations();
    // 82 01 is the varint 130, which is field 16 with wire type 2.
    add("document_operations key", d, from_hex("82 01 00"));
    d.mutable_redeem_token();
    // aa 06 is the varint 810, which is field 101 with wire type 2. Setting redeem_token replaces
    // document_operations, so only one key remains.
    add("redeem_token key", d, from_hex("aa 06 00"));
  }
  {
    r42::sdk::Value v;
    add("empty value", v, "");
    v.set_string_value("");
    // A oneof member is written even at its default value, because its presence comes from the
    // oneof case.
    add("empty string member is written", v, from_hex("0a 00"));
    v.set_int32_value(0);
    add("zero int32 member is written", v, from_hex("20 00"));
    v.set_int8_value(-1);
    // The int8 member is field 2, and -1 is sign-extended to ten bytes like any negative 32-bit
    // value.
    add("negative int8 member", v, from_hex("10 ff ff ff ff ff ff ff ff ff 01"));
    v.set_int64_value(-2);
    add("negative int64 member", v, from_hex("28 fe ff ff ff ff ff ff ff ff 01"));
    v.set_uint32_value(300);
    // 300 is split into 7-bit groups: the low 44 with the continuation bit is 0xac, and then 2.
    add("uint32 member", v, from_hex("40 ac 02"));
    v.set_double_value(1.0);
    // 0x51 is field 10 with wire type 1, followed by 1.0 as a little-endian IEEE double.
    add("double member", v, from_hex("51 00 00 00 00 00 00 f0 3f"));
    v.set_float_value(1.0f);
    // 0x5d is field 11 with wire type 5, followed by 1.0f as a little-endian float.
    add("float member", v, from_hex("5d 00 00 80 3f"));
    v.set_bool_value(true);
    add("bool member", v, from_hex("60 01"));
    v.set_bytes_value("");
    add("empty bytes member", v, from_hex("6a 00"));
  }
  {
    r42::sdk::Operation op;
    auto* del = op.mutable_delete_document();
    del->set_collection("banks");
    del->mutable_primary_key();
    // delete_document is field 3 with 9 bytes: the collection (0a 05 "banks") and then primary_key
    // (12 00), which is written because it is present.
    add("present empty primary key", op, from_hex("1a 09 0a 05 62 61 6e 6b 73 12 00"));
    r42::sdk::DocumentOperations ops;
    ops.add_operations();
    add("operation without a member", ops, from_hex("12 00"));
  }
  {
    r42::sdk::Rule rule;
    rule.add_verbs(r42::sdk::Rule::CREATE);
    rule.add_verbs(r42::sdk::Rule::COMMIT);
    // Both values go into one field 4 run of length 2, not two keys.
    add("repeated enum packed", rule, from_hex("22 02 01 06"));
    tx::RedeemableToken::Data data;
    data.add_inputs();
    add("repeated message element at its defaults", data, from_hex("1a 00"));
  }
  {
    r42::sdk::ObserveResourcesRequest req;
    auto* exp = req.mutable_expression();
    exp->set_exp("x");
    (*exp->mutable_vars())["x"].set_int64_value(5);
    // The request's field 1 holds 12 bytes: exp "x" (3 bytes) and one vars entry (12 07 plus 7
    // bytes). The entry is the key "x" followed by a Value whose int64 member is field 5 (28 05).
    add("expression with one variable", req, from_hex("0a 0c 0a 01 78 12 07 0a 01 78 12 02 28 05"));
    r42::sdk::Exp named_only;
    (*named_only.mutable_vars())["k"];
    add("variable with an empty value: the name only", named_only, from_hex("12 03 0a 01 6b"));
    r42::sdk::Exp empty_entry;
    (*empty_entry.mutable_vars())[""];
    // An entry whose key and value are both defaults still appears as an empty entry.
    add("variable with an empty name and value", empty_entry, from_hex("12 00"));
    r42::sdk::Exp sorted;
    (*sorted.mutable_vars())["b"].set_bool_value(true);
    (*sorted.mutable_vars())["a"].set_string_value("");
    (*sorted.mutable_vars())["c"];
    // Entries come out sorted by key (a, b, c) whatever the insertion order. b's value is bool
    // field 12 (60 01).
    add("variables in name order", sorted,
        from_hex("12 07 0a 01 61 12 02 0a 00 12 07 0a 01 62 12 02 60 01 12 03 0a 01 63"));
  }
  return out;
}

TEST(CanonicalEncoding, ExactBytes) {
  for (const auto& c : cases()) {
    EXPECT_EQ(to_spaced_hex(encode_to_vec(*c.message)), to_spaced_hex(c.bytes)) << c.what;
    // encoded_len must match the real length exactly, so buffers sized with it fit.
    EXPECT_EQ(encoded_len(*c.message), c.bytes.size()) << c.what;
  }
}

TEST(CanonicalEncoding, DecodesBackToTheSameBytes) {
  for (const auto& c : cases()) {
    std::unique_ptr<gp::Message> back(c.message->New());
    // Each case's bytes must be a fixed point: decoding them into a fresh message and re-encoding
    // gives the same bytes.
    r42::protos::decode_into(*back, c.bytes);
    EXPECT_EQ(to_spaced_hex(encode_to_vec(*back)), to_spaced_hex(c.bytes)) << c.what;
  }
}

TEST(CanonicalEncoding, NegativeZeroIsTheDefault) {
  // A float without presence holding -0.0 is left out like 0; none of the schema's messages
  // has one, so a descriptor-built message shows it.
  // The codec keeps per-type tables for the life of the process, so the pool must live as long.
  static gp::DescriptorPool pool;
  // Builds a proto3 message Z whose only field, double d number 1, has no explicit presence.
  static const gp::Descriptor* type = [] {
    gp::FileDescriptorProto file;
    file.set_name("zero.proto");
    file.set_syntax("proto3");
    auto* m = file.add_message_type();
    m->set_name("Z");
    auto* f = m->add_field();
    f->set_name("d");
    f->set_number(1);
    f->set_type(gp::FieldDescriptorProto::TYPE_DOUBLE);
    f->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
    return pool.BuildFile(file)->message_type(0);
  }();
  static gp::DynamicMessageFactory factory(&pool);
  std::unique_ptr<gp::Message> z(factory.GetPrototype(type)->New());
  z->GetReflection()->SetDouble(z.get(), type->field(0), -0.0);
  EXPECT_EQ(encode_to_vec(*z), "");
  z->GetReflection()->SetDouble(z.get(), type->field(0), 1.0);
  // 09 is field 1 with wire type 1, and 1.0 follows as eight bytes.
  EXPECT_EQ(to_spaced_hex(encode_to_vec(*z)), "09 00 00 00 00 00 00 f0 3f");
}

TEST(CanonicalEncoding, FixedBufferTooSmallWritesNothing) {
  auto sig = ed25519_signature();
  // One byte short of the 102 the signature needs.
  std::array<std::uint8_t, 101> small{};
  std::span<std::uint8_t> buffer(small);
  try {
    r42::protos::encode(sig, buffer);
    FAIL() << "encoded";
  } catch (const r42::protos::EncodeError& e) {
    EXPECT_STREQ(e.what(),
                 "failed to encode Protobuf message; insufficient buffer capacity (required: "
                 "102, remaining: 101)");
  }
  // A failed encode leaves the span unadvanced and the buffer untouched.
  EXPECT_EQ(buffer.size(), 101u);
  EXPECT_EQ(small[0], 0);

  std::array<std::uint8_t, 110> big{};
  std::span<std::uint8_t> rest(big);
  r42::protos::encode(sig, rest);
  // On success the span is advanced past the written bytes: 110 - 102 = 8 remain.
  EXPECT_EQ(rest.size(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(big.data()), 102), encode_to_vec(sig));
}

TEST(CanonicalEncoding, EnvelopeWritersAgree) {
  r42::sdk::RequestEnvelope e;
  e.set_payload(from_hex("08 01 10 02 32 02 52 00"));
  *e.mutable_signature() = ed25519_signature();
  const std::string expected = encode_to_vec(e);
  namespace env = r42::protos::request_envelope;
  EXPECT_EQ(env::encoded_len(e), expected.size());

  std::string grown = "prefix";
  // Appends after the existing contents instead of replacing them.
  env::encode(e, grown);
  EXPECT_EQ(grown, "prefix" + expected);

  std::string raw;
  env::encode_raw(e, raw);
  EXPECT_EQ(raw, expected);

  std::vector<std::uint8_t> fixed(expected.size());
  std::span<std::uint8_t> span(fixed);
  // Writing into a span of exactly the encoded length consumes all of it.
  env::encode(e, span);
  EXPECT_TRUE(span.empty());
  EXPECT_EQ(std::string(fixed.begin(), fixed.end()), expected);

  // Nested as the transactions of a bulk request: key, length, then the raw fields.
  r42::sdk::BulkTransactions bulk;
  *bulk.add_transactions() = e;
  // The length fits one byte only while the envelope is under 128 bytes. Here it is 10 for the
  // payload plus 104 for the signature, 114 in all.
  EXPECT_EQ(encode_to_vec(bulk), "\x0a" + std::string(1, static_cast<char>(expected.size())) + raw);
}

TEST(CanonicalEncoding, AppendsToAGrowableBuffer) {
  std::string buffer = "\x01";
  r42::protos::encode(ed25519_signature(), buffer);
  // The one existing byte plus 102 encoded bytes.
  EXPECT_EQ(buffer.size(), 103u);
  EXPECT_EQ(buffer.substr(1), encode_to_vec(ed25519_signature()));
}

TEST(CanonicalEncoding, ProtobufPrintsNothing) {
  // The generated serializer complains about text that is not UTF-8; the codec keeps it quiet.
  tx::OfflineToken token;
  token.mutable_data()->set_currency("\xff");
  ::testing::internal::CaptureStderr();
  std::string bytes = encode_to_vec(token);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // data is field 1 with 3 bytes, holding currency as field 5 (0x2a). The encoder writes the
  // non-UTF-8 byte, while the strict decoder refuses these same bytes.
  EXPECT_EQ(to_spaced_hex(bytes), "0a 03 2a 01 ff");
}

}  // namespace
