// Text forms of byte strings, document ids and owner keys.
#include <gtest/gtest.h>

#include "r42/sdk/types/account_id.hpp"
#include "r42/base/base64.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/resource_id.hpp"
#include "output_test_value.hpp"

using namespace r42::sdk::types;

namespace r42::sdk::types {
// Google Test looks up a PrintTo overload in the value's own namespace when it prints values in
// failure messages, so a failed ResourceId comparison shows the compact debug form.
void PrintTo(const ResourceId& id, std::ostream* os) { *os << id.debug().compact(); }
}  // namespace r42::sdk::types

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is i * 0x11 cut to 8 bits, so seq(16) runs 00, 11, … ff and seq(17) wraps: 16 * 0x11 =
// 0x110, kept as 0x10.
Bytes seq(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 0x11);
  return b;
}

}  // namespace

// Encoding always writes lower-case digits, decoding takes either case, and empty input gives
// empty output both ways.
TEST(Hex, EncodeAndDecode) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0x0a, 0xff}), "000aff");
  EXPECT_EQ(hex_encode(Bytes{}), "");
  EXPECT_EQ(hex_decode("0A0b"), (Bytes{0x0a, 0x0b}));
  EXPECT_EQ(hex_decode(""), Bytes{});

  struct Case {
    std::string text;
    HexError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"abc", HexError::Kind::OddLength, "Odd number of digits"},
      {"zg", HexError::Kind::InvalidHexCharacter, "Invalid character 'z' at position 0"},
      {"0\t", HexError::Kind::InvalidHexCharacter, "Invalid character '\\t' at position 1"},
      {std::string("0\0", 2), HexError::Kind::InvalidHexCharacter, "Invalid character '\\0' at position 1"},
      {"0\x01", HexError::Kind::InvalidHexCharacter, "Invalid character '\\u{1}' at position 1"},
      {"0\"", HexError::Kind::InvalidHexCharacter, "Invalid character '\"' at position 1"},
      {"0\\", HexError::Kind::InvalidHexCharacter, "Invalid character '\\\\' at position 1"},
  };
  // Every case must throw HexError; a normal return is recorded as a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      hex_decode(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const HexError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Standard alphabet with '=' padding to a multiple of four: two bytes give three symbols plus one
// '=', one byte gives two plus '=='. The last case covers the '+' and '/' symbols.
TEST(Base64, Encode) {
  EXPECT_EQ(r42::base::base64::encode(Bytes{1, 2, 3}), "AQID");
  EXPECT_EQ(r42::base::base64::encode(Bytes{1, 2}), "AQI=");
  EXPECT_EQ(r42::base::base64::encode(Bytes{1}), "AQ==");
  EXPECT_EQ(r42::base::base64::encode(Bytes{}), "");
  EXPECT_EQ(r42::base::base64::encode(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
}

TEST(Base64, DecodeAcceptsWithOrWithoutPadding) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  // Padding is optional on input: "AQI" and "AQI=" both give [1, 2], and six symbols carry 36
  // bits, enough for four whole bytes.
  const Case cases[] = {
      {"", {}},         {"AQID", {1, 2, 3}}, {"AQI=", {1, 2}},          {"AQI", {1, 2}},
      {"AQ==", {1}},    {"AQ=", {1}},        {"AQ", {1}},               {"+/+/", {0xfb, 0xff, 0xbf}},
      {"AQIDBA", {1, 2, 3, 4}},              {"AQIDBA==", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(r42::base::base64::decode_or_throw(c.text), c.bytes);
  }
}

TEST(Base64, DecodeErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Bits left over after the last whole byte must be zero. In "AR==", 'A' and 'R' give 000000
  // 010001; the first eight bits make byte 1, and the leftover 0001 is not zero, so symbol 82 at
  // offset 1 is refused. A single symbol holds only 6 bits, which cannot make a byte. A bad byte,
  // '=' out of place included, is reported as its decimal value and offset.
  const Case cases[] = {
      {"AQJ=", "Invalid last symbol 74, offset 2."},
      {"AQJ", "Invalid last symbol 74, offset 2."},
      {"AR==", "Invalid last symbol 82, offset 1."},
      {"A", "Encoded text cannot have a 6-bit remainder."},
      {"AQIDB", "Encoded text cannot have a 6-bit remainder."},
      {"AQ!D", "Invalid byte 33, offset 2."},
      {"AQ-D", "Invalid byte 45, offset 2."},   // the URL-safe alphabet is not standard
      {"AQID\n", "Invalid byte 10, offset 4."},
      {" AQID", "Invalid byte 32, offset 0."},
      {"AQ\xc3\xa9", "Invalid byte 195, offset 2."},
      {"====", "Invalid byte 61, offset 0."},
      {"A===", "Invalid byte 61, offset 1."},
      {"A=", "Invalid byte 61, offset 1."},
      {"AQ=A", "Invalid byte 61, offset 2."},    // padding must end the text
      {"AQ==AQ==", "Invalid byte 61, offset 2."},  // padding only in the last group
      {"AQI==", "Invalid byte 61, offset 3."},
      {"AQID=", "Invalid byte 61, offset 4."},
  };
  // Each text must throw DecodeError, and only its message is compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      r42::base::base64::decode_or_throw(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const r42::base::base64::DecodeError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The text form is padded base64 and from_str also takes unpadded input. A bad trailing symbol
// escapes as the base64 DecodeError itself. The debug form lists the bytes in decimal, whether the
// key was built from a byte vector or a std::string.
TEST(PublicKey, TextAndDebugForms) {
  EXPECT_EQ(PublicKey(Bytes{1, 2, 3}).to_string(), "AQID");
  EXPECT_EQ(PublicKey(Bytes{1, 2}).to_string(), "AQI=");
  EXPECT_EQ(PublicKey::from_str("AQI").bytes(), (Bytes{1, 2}));
  EXPECT_EQ(PublicKey::from_str("AQI="), PublicKey(Bytes{1, 2}));
  EXPECT_THROW(PublicKey::from_str("AQJ="), r42::base::base64::DecodeError);
  EXPECT_EQ(PublicKey(std::string("\x01\x02\x03")).debug().compact(), "PublicKey([1, 2, 3])");
  EXPECT_EQ(PublicKey().debug().compact(), "PublicKey([])");
  EXPECT_EQ(PublicKeyVisitor::expecting, "a base64 string");
}

// Five spellings are accepted: hyphenated, plain, upper-case, braced and urn-prefixed. Braces or
// the urn prefix around the plain form are refused, as are a misplaced hyphen, a non-hex digit, an
// extra digit and the empty text. All refusals return nullopt rather than throwing.
TEST(Uuid, ParsesEveryForm) {
  Uuid id{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
  const std::string accepted[] = {
      "00112233-4455-6677-8899-aabbccddeeff",
      "00112233445566778899aabbccddeeff",
      "00112233-4455-6677-8899-AABBCCDDEEFF",
      "{00112233-4455-6677-8899-aabbccddeeff}",
      "urn:uuid:00112233-4455-6677-8899-aabbccddeeff",
  };
  for (const auto& text : accepted) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Uuid::parse(text), id);
  }
  const std::string rejected[] = {
      "001122334-455-6677-8899-aabbccddeeff",
      "{00112233445566778899aabbccddeeff}",
      "urn:uuid:00112233445566778899aabbccddeeff",
      "00112233-4455-6677-8899-aabbccddeefg",
      "00112233-4455-6677-8899-aabbccddeeff0",
      "",
  };
  for (const auto& text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Uuid::parse(text), std::nullopt);
  }
  EXPECT_EQ(id.to_string(), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(ResourceId, FromBytes) {
  struct Case {
    Bytes bytes;
    ResourceId::Kind kind;
    std::string text;
    std::string debug;
  };
  const Case cases[] = {
      {seq(16), ResourceId::Kind::Uuid, "00112233-4455-6677-8899-aabbccddeeff",
       "Uuid(00112233-4455-6677-8899-aabbccddeeff)"},
      {seq(15), ResourceId::Kind::Hex, "00112233445566778899aabbccddee",
       "Hex(b\"\\0\\x11\\\"3DUfw\\x88\\x99\\xaa\\xbb\\xcc\\xdd\\xee\")"},
      {seq(17), ResourceId::Kind::Hex, "00112233445566778899aabbccddeeff10",
       "Hex(b\"\\0\\x11\\\"3DUfw\\x88\\x99\\xaa\\xbb\\xcc\\xdd\\xee\\xff\\x10\")"},
      {{}, ResourceId::Kind::Hex, "", "Hex(b\"\")"},
      {{'a', '\n', '\r', '\t', '\\', '\'', 0x7f}, ResourceId::Kind::Hex, "610a0d095c277f",
       "Hex(b\"a\\n\\r\\t\\\\'\\x7f\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = ResourceId::from_bytes(c.bytes);
    EXPECT_EQ(id.kind(), c.kind);
    EXPECT_EQ(id.to_string(), c.text);
    EXPECT_EQ(id.debug().compact(), c.debug);
    EXPECT_EQ(id.to_vec(), c.bytes);
    // Parsing the text form rebuilds the same id because 32 hex digits read back as a Uuid and any
    // other even length reads back as Hex.
    EXPECT_EQ(ResourceId::from_str(c.text), id);  // text and bytes agree on the kind
    EXPECT_EQ(DocumentId(id).into_vec(), c.bytes);
    EXPECT_EQ(std::move(id).into_vec(), c.bytes);
  }
  // The std::string overload of from_bytes also sorts by length alone, whatever the byte values.
  std::string wire(16, '\x01');
  EXPECT_EQ(ResourceId::from_bytes(wire).kind(), ResourceId::Kind::Uuid);
}

// Every UUID spelling, including 32 plain hex digits in either case, gives the same id as the 16
// raw bytes.
TEST(ResourceId, FromStr) {
  auto uuid = ResourceId::from_bytes(seq(16));
  const std::string same[] = {
      "00112233-4455-6677-8899-aabbccddeeff",
      "00112233445566778899aabbccddeeff",
      "00112233445566778899AABBCCDDEEFF",
      "{00112233-4455-6677-8899-aabbccddeeff}",
      "urn:uuid:00112233-4455-6677-8899-aabbccddeeff",
  };
  for (const auto& text : same) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ResourceId::from_str(text), uuid);
  }

  // Other even-length hex text becomes a Hex id, which prints back in lower case.
  auto hex = ResourceId::from_str("0A0b");
  EXPECT_EQ(hex.kind(), ResourceId::Kind::Hex);
  EXPECT_EQ(hex.to_vec(), (Bytes{0x0a, 0x0b}));
  EXPECT_EQ(hex.to_string(), "0a0b");
  EXPECT_EQ(ResourceId::from_str("").to_vec(), Bytes{});
  auto long_hex = ResourceId::from_str("00112233445566778899aabbccddeeff0011");
  EXPECT_EQ(long_hex.kind(), ResourceId::Kind::Hex);
  EXPECT_EQ(long_hex.bytes().size(), 18u);

  // An odd length, a non-hex digit, a short hyphenated UUID and a "0x" prefix all throw
  // AccountIdError with kind InvalidLen and the same message, whatever the cause.
  for (std::string text : {"abc", "zz", "00112233-4455-6677-8899-aabbccddeef", "0x00"}) {
    SCOPED_TRACE(text);
    try {
      ResourceId::from_str(text);
      ADD_FAILURE() << "accepted";
    } catch (const AccountIdError& e) {
      EXPECT_EQ(e.kind(), AccountIdError::Kind::InvalidLen);
      EXPECT_STREQ(e.what(), "invalid length for raw ID byte slice");
    }
  }
  EXPECT_EQ(ResourceIdVisitor::expecting, "Hex-encoded byte buffer");
}

// A DocumentId yields its bytes in order, whether it came from a Uuid, a ResourceId or a byte
// vector.
TEST(DocumentId, Bytes) {
  Uuid id{};
  id.bytes[15] = 7;
  auto from_uuid = DocumentId(id).into_vec();
  ASSERT_EQ(from_uuid.size(), 16u);
  EXPECT_EQ(from_uuid[15], 7);
  Bytes five{1, 2, 3, 4, 5};
  EXPECT_EQ(DocumentId(ResourceId::from_bytes(five)).into_vec(), five);
  Bytes list{9, 8};
  const auto* storage = list.data();
  // A moved-in vector is handed back by into_vec with the same storage, so the pointers compare
  // equal.
  EXPECT_EQ(DocumentId(std::move(list)).into_vec().data(), storage);  // taken over, not copied
}

namespace {

// Holds only each format's output text; print errors are dropped here.
struct Printed {
  std::string json, yaml, raw, csv;
};

template <typename T>
Printed printed(const T& value) {
  using r42::sdk::output::Format;
  using r42::sdk::output::testing::print_to_string;
  return {print_to_string(value, Format::Json).out, print_to_string(value, Format::Yaml).out,
          print_to_string(value, Format::Raw).out, print_to_string(value, Format::Csv).out};
}

// JSON and the raw format write a quoted string. YAML gets its own expected text because it quotes
// only some values, and adds a blank line. CSV writes the bare text, or "" when empty, followed by
// a blank line.
void expect_text_everywhere(const Printed& p, const std::string& text, const std::string& yaml) {
  EXPECT_EQ(p.json, "\"" + text + "\"\n");
  EXPECT_EQ(p.yaml, yaml + "\n\n");
  EXPECT_EQ(p.raw, "\"" + text + "\"\n");
  EXPECT_EQ(p.csv, (text.empty() ? std::string("\"\"") : text) + "\n\n");
}

}  // namespace

// The expected YAML texts quote the all-digit account id and the empty id, and leave ids with
// letters and the base64 key bare.
TEST(TextForms, WrittenAsTextsInEveryFormat) {
  // Ids read in capitals are written in lower case.
  expect_text_everywhere(printed(AccountId::from_str("FFFFFFFFFFFFFFFFFFFF7FFFFFFFFF07")),
                         "ffffffffffffffffffff7fffffffff07", "ffffffffffffffffffff7fffffffff07");
  expect_text_everywhere(printed(AccountId::from_str("01000000000000000000000000000000")),
                         "01000000000000000000000000000000", "'01000000000000000000000000000000'");
  expect_text_everywhere(printed(ResourceId::from_bytes(seq(16))), "00112233-4455-6677-8899-aabbccddeeff",
                         "00112233-4455-6677-8899-aabbccddeeff");
  expect_text_everywhere(printed(ResourceId::from_str("0A0b")), "0a0b", "0a0b");
  expect_text_everywhere(printed(ResourceId::from_bytes(Bytes{})), "", "''");
  expect_text_everywhere(printed(PublicKey(Bytes{1, 2})), "AQI=", "AQI=");
}
