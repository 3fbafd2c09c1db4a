// The command line's role form, as `get role` prints it.
#include "r42/cli/collections/roles.hpp"

#include <gtest/gtest.h>

#include <string>

#include "r42/cli/error.hpp"
#include "r42/sdk/output/print.hpp"
#include "sdk/document.pb.h"

namespace r42::cli::collections::roles {
namespace {

// JSON text of a role as the printer writes it, without the line end that the tests' printed
// helper adds.
std::string json(const Role& role) {
  sdk::output::StringSink sink;
  sdk::output::write_item(sink, sdk::output::Format::Json, [&](sdk::output::Serializer& s) { write(s, role); });
  return sink.text;
}

r42::sdk::Role message(std::string id) {
  r42::sdk::Role role;
  role.set_id(std::move(id));
  return role;
}

TEST(RoleForm, IdsAsTypedOwnerAsBase64AndEmptyFieldsLeftOut) {
  // An empty id still appears as an empty string, while fields that were never set are left out.
  EXPECT_EQ(json(Role::try_from(message(""))), "{\n  \"id\": \"\"\n}");
  EXPECT_EQ(json(Role::try_from(message("\x0a\x0b\xff"))), "{\n  \"id\": \"0a0bff\"\n}");

  auto role = message(std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
  role.set_owner("\x01\x02\x03");
  role.set_name("admin");
  auto* rule = role.add_rules();
  rule->set_collection("roles");
  rule->add_verbs(r42::sdk::Rule::READ);
  rule->add_verbs(r42::sdk::Rule::COMMIT);
  // An instance key prints its value as a BytesValue variant with the bytes as numbers, not as
  // base64 like the owner.
  rule->add_instance_keys()->set_bytes_value(std::string("\x01\x02", 2));
  role.add_rules();  // nothing set: an empty record
  const std::string expected =
      "{\n"
      "  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n"
      "  \"owner\": \"AQID\",\n"
      "  \"name\": \"admin\",\n"
      "  \"rules\": [\n"
      "    {\n"
      "      \"collection\": \"roles\",\n"
      "      \"instance_keys\": [\n"
      "        {\n"
      "          \"value\": {\n"
      "            \"BytesValue\": [\n"
      "              1,\n"
      "              2\n"
      "            ]\n"
      "          }\n"
      "        }\n"
      "      ],\n"
      "      \"verbs\": [\n"
      "        \"Read\",\n"
      "        \"Commit\"\n"
      "      ]\n"
      "    },\n"
      "    {}\n"
      "  ]\n"
      "}";
  // The second rule, with nothing set, prints as {} instead of being dropped.
  EXPECT_EQ(json(Role::try_from(role)), expected);
  // The SDK's view of the same stored role gives the same form.
  EXPECT_EQ(json(Role::try_from(sdk::types::Role::try_from(role))), expected);
}

TEST(RoleForm, AVerbTheCommandLineDoesNotKnowFailsTheWholeRole) {
  auto role = message("\x01");
  role.add_rules()->add_verbs(r42::sdk::Rule::READ);
  // An unknown enum number, as a newer ledger may store it.
  role.add_rules()->mutable_verbs()->Add(7);
  try {
    // The SDK conversion lets the number 7 through. The command line's form then refuses the whole
    // role rather than dropping the rule, and its message wraps the verb error.
    Role::try_from(sdk::types::Role::try_from(role));
    FAIL() << "converted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to convert verb: Unknown verb: 7");
  }
}

}  // namespace
}  // namespace r42::cli::collections::roles
