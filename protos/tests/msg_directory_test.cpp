// The directory messages: alias types, encodings and printed forms.
#include "r42/protos/directory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "directory/api.pb.h"
#include "msg_test_util.hpp"

namespace {

using namespace r42::protos::testing;
namespace dir = r42::directory;
namespace directory = r42::protos::directory;
using directory::AliasType;

TEST(AliasType, FromNameAndNumber) {
  EXPECT_EQ(directory::alias_type_from_str_name("HANDLE"), AliasType::Handle);
  EXPECT_EQ(directory::alias_type_from_str_name("EMAIL"), AliasType::Email);
  EXPECT_EQ(directory::alias_type_from_str_name("PHONE"), AliasType::Phone);
  // Only the exact upper-case proto names are accepted. Other case, a trailing space, the empty
  // string and the UpperCamel debug names all give nullopt.
  for (const char* name : {"email", "Email", "HANDLE ", "", "Phone"}) {
    EXPECT_EQ(directory::alias_type_from_str_name(name), std::nullopt) << '"' << name << '"';
  }
  EXPECT_EQ(directory::alias_type_from_i32(dir::Alias::PHONE), AliasType::Phone);
  // Number 0 maps to Handle, while 3, 7 and -1 have no alias type and give nullopt.
  EXPECT_EQ(directory::alias_type_from_i32(0), AliasType::Handle);
  for (int n : {3, 7, -1}) EXPECT_EQ(directory::alias_type_from_i32(n), std::nullopt) << n;

  // debug_name gives the UpperCamel form, which alias_type_from_str_name itself rejects.
  EXPECT_EQ(directory::debug_name(AliasType::Handle), "Handle");
  EXPECT_EQ(directory::debug_name(AliasType::Email), "Email");
  EXPECT_EQ(directory::debug_name(AliasType::Phone), "Phone");
}

TEST(DirectoryMessages, Encoding) {
  // A message with every field at its default encodes to no bytes.
  EXPECT_EQ(hex(dir::Ledger()), "");
  dir::Alias alias;
  alias.set_handle("h");
  EXPECT_EQ(hex(alias), "0a 01 68");  // HANDLE: no field 10
  alias.set_alias_type(dir::Alias::EMAIL);
  // Setting EMAIL adds field 10 as a varint: the key 0x50, then the value 1.
  EXPECT_EQ(hex(alias), "0a 01 68 50 01");
  dir::SearchAliasesRequest search;
  search.set_page_size(-1);
  // A negative int32 is sign-extended to 64 bits, so -1 takes ten varint bytes after the key.
  EXPECT_EQ(hex(search), "10 ff ff ff ff ff ff ff ff ff 01");
}

TEST(DirectoryMessages, Decoding) {
  // Each row gives a description, the re-encoding check, the input bytes in hex, and either the
  // expected output bytes or a decode error. An error names the failing field first and then each
  // enclosing field outward.
  run({
      {"an alias type without a name is kept", reencode<dir::Alias>, "50 07", "50 07"},
      {"an empty search reply", reencode<dir::SearchAliasesResponse>, "", ""},
      {"alias_type must be a varint", reencode<dir::SearchAliasesResponse>, "0a 02 52 00",
       decode_error("Alias.alias_type: SearchAliasesResponse.aliases: invalid wire type: "
                    "LengthDelimited (expected Varint)")},
      {"a ledger url that is not UTF-8", reencode<dir::ListLedgersResponse>, "0a 03 12 01 ff",
       decode_error("Ledger.url: ListLedgersResponse.ledgers: invalid string value: data is not "
                    "UTF-8 encoded")},
      {"an object id past the end", reencode<dir::ObjectUrlResponse>, "12 05 61",
       decode_error("ObjectUrlResponse.object_id: buffer underflow")},
      {"a ledger past the end of the reply", reencode<dir::ListLedgersResponse>, "0a 05 12 01",
       decode_error("ListLedgersResponse.ledgers: buffer underflow")},
      {"a ledger's field past the ledger", reencode<dir::ListLedgersResponse>,
       "0a 02 12 03 61 61 61",
       decode_error("ListLedgersResponse.ledgers: delimited length exceeded")},
  });
  // An alias_type number with no enum name is kept on decode, so the accessor returns 7.
  EXPECT_EQ(r42::protos::decode<dir::Alias>(from_hex("50 07")).alias_type(), 7);
}

TEST(DirectoryMessages, PrintedForms) {
  EXPECT_EQ(directory::pretty(dir::ObjectUrlResponse()),
            "ObjectUrlResponse {\n"
            "    presigned_url: \"\",\n"
            "    object_id: \"\",\n"
            "    url: \"\",\n"
            "}");
  dir::Ledger ledger;
  ledger.set_operator_("op's");
  ledger.set_url("http://x/\"y\"\\\n\x01");
  EXPECT_EQ(directory::pretty(ledger),
            "Ledger {\n"
            "    operator: \"op's\",\n"
            "    url: \"http://x/\\\"y\\\"\\\\\\n\\u{1}\",\n"
            "}");
}

}  // namespace
