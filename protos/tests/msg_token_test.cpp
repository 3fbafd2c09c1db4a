// Offline and redeemable tokens: encodings, file form, signed bytes and the text form.
#include "r42/protos/token.hpp"

#include <gtest/gtest.h>

#include <string>

#include "msg_test_util.hpp"
#include "r42/protos/tx_error.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::protos::testing;
namespace tx = r42::sdk::transaction;
namespace token = r42::protos::token;

// The raw encoding of this data equals the data.bin fixture, the message the OpenSSL signatures
// were made over.
tx::OfflineToken::Data sample_data() {
  tx::OfflineToken::Data data;
  data.set_id(1);
  data.set_value(5);
  data.set_currency("abc");
  return data;
}

// A token file as a ledger would have made it: the given data bytes exactly as signed, and
// the Ed25519 signature made over them.
std::string signed_token_file(const std::string& name) {
  tx::Signature signature;
  signature.set_public_key(fixture("signatures/ed25519.pub"));
  signature.set_signature(fixture("signatures/" + name + ".ed25519.sig"));
  signature.set_algorithm(tx::Signature::ED25519);
  std::string data = fixture("signatures/" + name + ".bin");
  std::string sig = r42::protos::encode_to_vec(signature);
  // Builds the OfflineToken bytes by hand: tag 0x0a (field 1) with the data bytes exactly as
  // signed, then tag 0x12 (field 2) with the encoded signature. Each length is a single byte, so
  // each part must stay below 128 bytes. Because the data is not re-encoded, non-canonical
  // fixtures reach the decoder untouched.
  return "\x0a" + std::string(1, static_cast<char>(data.size())) + data + "\x12" +
         std::string(1, static_cast<char>(sig.size())) + sig;
}

std::string verify_file(const std::string& name) {
  tx::OfflineToken t = token::read_offline_token(signed_token_file(name));
  // verify gets the decoded data message, not the file's bytes. The check therefore runs over the
  // data's canonical re-encoding, which the VerifiesOnlyOverTheCanonicalDataBytes test relies on.
  auto result = token::verify(t.signature(), t.data());
  return result ? "verified" : r42::protos::display(result.error());
}

TEST(Token, SignedBytesAndFileContent) {
  // Fields are written in number order, 1, 4 and 5, and unset fields are left out.
  EXPECT_EQ(to_spaced_hex(token::encode_raw(sample_data())), "08 01 20 05 2a 03 61 62 63");
  EXPECT_EQ(token::encode_raw(sample_data()), fixture("signatures/data.bin"));

  tx::OfflineToken t;
  *t.mutable_data() = sample_data();
  // A token without a signature writes only field 1. Nothing stands for the missing signature, and
  // reading it back leaves has_signature false.
  const std::string file = token::file_content(t);
  EXPECT_EQ(to_spaced_hex(file), "0a 09 08 01 20 05 2a 03 61 62 63");  // the whole file
  tx::OfflineToken back = token::read_offline_token(file);
  EXPECT_EQ(back.data().currency(), "abc");
  EXPECT_FALSE(back.has_signature());

  tx::RedeemableToken r;
  r.mutable_data()->set_id("\x01");
  r.mutable_signature();
  // An empty signature sub-message is still written, as "12 00", and a redeemable token
  // round-trips through file_content.
  EXPECT_EQ(to_spaced_hex(token::file_content(r)), "0a 03 0a 01 01 12 00");
  EXPECT_EQ(token::read_redeemable_token(token::file_content(r)).data().id(), "\x01");
  // The trailing zero byte is a tag with field number 0, which the protobuf wire format does not
  // allow, so reading throws DecodeError.
  EXPECT_THROW(token::read_offline_token(file + '\0'), r42::protos::DecodeError);
}

TEST(Token, MessageEncodings) {
  tx::RedeemableToken::Data data;
  auto* input = data.add_inputs();
  // An input with every field at its default is still written as an empty field 3 entry. Repeated
  // message elements are never dropped.
  EXPECT_EQ(to_spaced_hex(token::encode_raw(data)), "1a 00");
  input->set_input(1);
  input->set_value(2);
  EXPECT_EQ(to_spaced_hex(token::encode_raw(data)), "1a 04 08 01 10 02");

  tx::CreateToken create;
  create.set_value(100);
  // 100 is 0x64 under field 3.
  EXPECT_EQ(hex(create), "18 64");
  tx::RedeemToken redeem;
  redeem.mutable_token();
  // An empty token sub-message is present and is written as "0a 00".
  EXPECT_EQ(hex(redeem), "0a 00");
}

TEST(Token, VerifiesOnlyOverTheCanonicalDataBytes) {
  EXPECT_EQ(verify_file("data"), "verified");
  // Signed with a zero value written out: the re-encoding leaves it out.
  EXPECT_EQ(verify_file("zero_value"), "InvalidSignature: ");
  EXPECT_EQ(verify_file("zero_value_canonical"), "verified");
  // Signed with a field that the schema lacks: the decoder drops it.
  EXPECT_EQ(verify_file("unknown_field"), "InvalidSignature: ");

  std::string file = signed_token_file("data");
  // Byte 0 is the 0x0a tag and byte 1 the data length, so the data starts at offset 2. In the
  // bytes 08 01 20 05 the value 5 sits at offset 2 + 3 = 5, and toggling its low bit gives 4.
  file[5] ^= 0x01;  // the value 5 becomes 4, inside the signed data
  tx::OfflineToken tampered = token::read_offline_token(file);
  EXPECT_EQ(r42::protos::display(token::verify(tampered.signature(), tampered.data()).error()),
            "InvalidSignature: ");
}

TEST(Token, TextForm) {
  tx::OfflineToken t;
  // Unset sub-messages print as None, and set ones are wrapped in Some(...).
  EXPECT_EQ(token::text(t), "OfflineToken { data: None, signature: None }");

  auto* data = t.mutable_data();
  data->set_id(1);
  data->set_address("\x01\x02");
  data->set_account_id(std::string("\x00\x09", 2));
  data->set_value(5);
  auto* sig = t.mutable_signature();
  sig->set_public_key("\x03");
  sig->set_signature("\x04\x05");
  sig->set_algorithm(tx::Signature::ED25519);
  // Byte fields print as lists of decimal byte values, and the algorithm prints as its enum name
  // in upper camel case.
  EXPECT_EQ(token::text(t),
            "OfflineToken { data: Some(Data { id: 1, address: [1, 2], account_id: [0, 9], value: "
            "5, currency: \"\" }), signature: Some(Signature { public_key: [3], signature: [4, 5], "
            "algorithm: Ed25519 }) }");

  data->clear_address();
  data->set_currency("a\"b'\t\xc3\xa9");
  // Algorithm number 5 has no name, so it prints as the bare number.
  sig->set_algorithm(static_cast<tx::Signature::Algorithm>(5));
  // In the currency text the double quote and tab are escaped, while the single quote and the
  // UTF-8 letter pass through unchanged.
  EXPECT_EQ(token::text(t),
            "OfflineToken { data: Some(Data { id: 1, address: [], account_id: [0, 9], value: 5, "
            "currency: \"a\\\"b'\\t\xc3\xa9\" }), signature: Some(Signature { public_key: [3], "
            "signature: [4, 5], algorithm: 5 }) }");
  sig->set_algorithm(tx::Signature::P256_SHA256_ASN1);
  EXPECT_NE(token::text(t).find("algorithm: P256Sha256Asn1 }"), std::string::npos);
}

TEST(Token, DecodeErrorsNameTheirPath) {
  // Each decode error lists the innermost field first, then each enclosing field outward. Two
  // occurrences of the singular data field merge: id comes from the first and value from the
  // second.
  run({
      {"currency not UTF-8", reencode<tx::OfflineToken>, "0a 03 2a 01 ff",
       decode_error("Data.currency: OfflineToken.data: invalid string value: data is not UTF-8 "
                    "encoded")},
      {"an input sent length-delimited", reencode<tx::RedeemableToken>, "0a 04 1a 02 0a 00",
       decode_error("TokenInput.input: Data.inputs: RedeemableToken.data: invalid wire type: "
                    "LengthDelimited (expected Varint)")},
      {"a redeemed token's signature", reencode<tx::RedeemToken>, "0a 04 12 02 22 00",
       decode_error("Signature.algorithm: RedeemableToken.signature: RedeemToken.token: invalid "
                    "wire type: LengthDelimited (expected Varint)")},
      {"two data fields merge", reencode<tx::OfflineToken>, "0a 02 08 01 0a 02 20 05",
       "0a 04 08 01 20 05"},
  });
}

}  // namespace
