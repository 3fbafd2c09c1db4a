// The command line's record forms of role bindings, account sets and account metadata in the
// four output formats (roles: collections_roles_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections_print.hpp"
#include "r42/cli/collections/account_sets.hpp"
#include "r42/cli/collections/accounts.hpp"
#include "r42/cli/collections/role_bindings.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/error.hpp"
#include "sdk/model/model.pb.h"

namespace r42::cli::collections {
namespace {

using sdk::output::Format;
using testing::printed;

// Used as a 16-byte id: roles, role bindings and account sets print it hyphenated, account
// metadata as unbroken hex.
const std::string kUuidBytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

// The expected output of one record in each of the four formats; what names the case in failure
// messages.
struct Case {
  std::string what;
  std::string json, yaml, raw, csv;
};

// printed appends a line end to successful output, so each expected text ends with one more
// newline than the printer writes. Error texts get none.
template <typename T>
void expect_formats(const T& item, const Case& c) {
  EXPECT_EQ(printed(item, Format::Json), c.json) << c.what;
  EXPECT_EQ(printed(item, Format::Yaml), c.yaml) << c.what;
  EXPECT_EQ(printed(item, Format::Raw), c.raw) << c.what;
  EXPECT_EQ(printed(item, Format::Csv), c.csv) << c.what;
}

TEST(RecordForms, RolesWithOnlyAnId) {
  struct Row {
    std::string id;
    Case c;
  };
  // An empty id still prints: YAML quotes it as '' and CSV as "", so the field is not blank.
  const Row rows[] = {
      {kUuidBytes,
       {"16-byte id", "{\n  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\"\n}\n",
        "id: 00112233-4455-6677-8899-aabbccddeeff\n\n", "(\n    id: \"00112233-4455-6677-8899-aabbccddeeff\",\n)\n",
        "id\n00112233-4455-6677-8899-aabbccddeeff\n\n"}},
      {"\x0a\x0b\xff",
       {"3-byte id", "{\n  \"id\": \"0a0bff\"\n}\n", "id: 0a0bff\n\n", "(\n    id: \"0a0bff\",\n)\n", "id\n0a0bff\n\n"}},
      {"", {"empty id", "{\n  \"id\": \"\"\n}\n", "id: ''\n\n", "(\n    id: \"\",\n)\n", "id\n\"\"\n\n"}},
  };
  for (const auto& row : rows) {
    r42::sdk::Role role;
    role.set_id(row.id);
    expect_formats(roles::Role::try_from(role), row.c);
  }
}

TEST(RecordForms, RoleWithRulesIsNoCsvRecord) {
  r42::sdk::Role role;
  role.set_id("\x01");
  role.set_name("admin");
  auto* rule = role.add_rules();
  rule->set_collection("roles");
  rule->add_verbs(r42::sdk::Rule::UPDATE);
  // Any sequence field defeats CSV headers, so a role with rules fails in CSV while YAML and Raw
  // nest the rules.
  const auto form = roles::Role::try_from(role);
  // YAML quotes the id '01' so it stays a string instead of reading as a number.
  EXPECT_EQ(printed(form, Format::Yaml), "id: '01'\nname: admin\nrules:\n- collection: roles\n  verbs:\n  - Update\n\n");
  EXPECT_EQ(printed(form, Format::Raw),
            "(\n    id: \"01\",\n    name: \"admin\",\n    rules: [(\n        collection: \"roles\",\n"
            "        verbs: [\"Update\"],\n    )],\n)\n");
  EXPECT_EQ(printed(form, Format::Csv),
            "error: CSV write error: cannot serialize sequence container inside struct when writing headers from "
            "structs");
}

TEST(RecordForms, RoleBindings) {
  r42::sdk::RoleBinding binding;
  binding.set_id(kUuidBytes);
  binding.set_name("admins");
  binding.set_role("\x0a\x0b\xff");
  binding.add_subjects("\x01\x02\x03");
  // The owner is set but appears in no format below; the binding form leaves it out.
  binding.set_owner("dropped");
  // Expressions are keyed by collection, so the later "second" replaces "first" for roles. The
  // keys print sorted, accounts before roles.
  for (auto [collection, guard] : {std::pair{"roles", "first"}, {"accounts", "b"}, {"roles", "second"}}) {
    auto* e = binding.add_expressions();
    e->set_collection(collection);
    e->set_expression(guard);
  }
  // Subjects print as base64 while id and role print as UUID or hex. CSV fails here on the
  // subjects sequence.
  expect_formats(role_bindings::RoleBinding::from(binding),
                 {"two expressions for roles",
                  "{\n  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n  \"name\": \"admins\",\n"
                  "  \"role\": \"0a0bff\",\n  \"subjects\": [\n    \"AQID\"\n  ],\n  \"expressions\": {\n"
                  "    \"accounts\": \"b\",\n    \"roles\": \"second\"\n  },\n  \"is_universal\": false\n}\n",
                  "id: 00112233-4455-6677-8899-aabbccddeeff\nname: admins\nrole: 0a0bff\nsubjects:\n- AQID\n"
                  "expressions:\n  accounts: b\n  roles: second\nis_universal: false\n\n",
                  "(\n    id: \"00112233-4455-6677-8899-aabbccddeeff\",\n    name: \"admins\",\n    role: \"0a0bff\",\n"
                  "    subjects: [\"AQID\"],\n    expressions: {\n        \"accounts\": \"b\",\n"
                  "        \"roles\": \"second\",\n    },\n    is_universal: false,\n)\n",
                  "error: CSV write error: cannot serialize sequence container inside struct when writing headers "
                  "from structs"});

  // An empty binding still prints id, role, expressions and is_universal, but leaves name and
  // subjects out. With no sequence present, CSV now fails on the expressions map instead.
  r42::sdk::RoleBinding universal;
  universal.set_is_universal(true);
  expect_formats(role_bindings::RoleBinding::from(universal),
                 {"only is_universal",
                  "{\n  \"id\": \"\",\n  \"role\": \"\",\n  \"expressions\": {},\n  \"is_universal\": true\n}\n",
                  "id: ''\nrole: ''\nexpressions: {}\nis_universal: true\n\n",
                  "(\n    id: \"\",\n    role: \"\",\n    expressions: {},\n    is_universal: true,\n)\n",
                  "error: CSV write error: serializing maps is not supported"});
}

TEST(RecordForms, AccountSets) {
  r42::sdk::model::AccountSet set;
  set.set_id("0123456789");  // not 16 bytes: the nil UUID
  set.set_owner("\x01\x02\x03");
  // The owner prints as base64, and with no accounts the set is flat enough for CSV.
  expect_formats(account_sets::AccountSet::try_from(set),
                 {"10-byte id, no accounts",
                  "{\n  \"id\": \"00000000-0000-0000-0000-000000000000\",\n  \"owner\": \"AQID\"\n}\n",
                  "id: 00000000-0000-0000-0000-000000000000\nowner: AQID\n\n",
                  "(\n    id: \"00000000-0000-0000-0000-000000000000\",\n    owner: \"AQID\",\n)\n",
                  "id,owner\n00000000-0000-0000-0000-000000000000,AQID\n\n"});
  // Without an owner, both the CSV header and the row drop that column.
  set.clear_owner();
  EXPECT_EQ(printed(account_sets::AccountSet::try_from(set), Format::Csv),
            "id\n00000000-0000-0000-0000-000000000000\n\n");

  set.set_id(kUuidBytes);
  // Account entries are 16 bytes and print as 32 hex digits. Once the set holds accounts, CSV
  // fails on that sequence.
  set.add_accounts(std::string("\x01\x80\x00\x02", 4) + std::string(11, '\0') + "\x02");
  set.add_accounts(std::string("\x07") + std::string(15, '\0'));
  expect_formats(account_sets::AccountSet::try_from(set),
                 {"with accounts",
                  "{\n  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n  \"accounts\": [\n"
                  "    \"01800002000000000000000000000002\",\n    \"07000000000000000000000000000000\"\n  ]\n}\n",
                  "id: 00112233-4455-6677-8899-aabbccddeeff\naccounts:\n- '01800002000000000000000000000002'\n"
                  "- '07000000000000000000000000000000'\n\n",
                  "(\n    id: \"00112233-4455-6677-8899-aabbccddeeff\",\n    accounts: [\"01800002000000000000000000000002\", "
                  "\"07000000000000000000000000000000\"],\n)\n",
                  "error: CSV write error: cannot serialize sequence container inside struct when writing headers "
                  "from structs"});
}

TEST(RecordForms, AnAccountSetEntryThatIsNoAccountIdFailsTheSet) {
  struct Row {
    std::string entry;
    std::string error;
  };
  const Row rows[] = {
      {std::string(15, '\0'), "invalid length for raw ID byte slice"},
      {std::string(17, '\0'), "invalid length for raw ID byte slice"},
      {std::string("\x01") + std::string(14, '\0') + "\x02", "raw account ID value has invalid special bit values"},
  };
  // The expected error describes the second entry: 15 or 17 bytes fail on length, and a 16-byte
  // entry can still fail on its bit values. One bad entry fails the whole set.
  for (const auto& row : rows) {
    r42::sdk::model::AccountSet set;
    set.add_accounts(std::string(16, '\0'));
    set.add_accounts(row.entry);
    try {
      account_sets::AccountSet::try_from(set);
      ADD_FAILURE() << row.error;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), row.error);
    }
  }
}

TEST(RecordForms, AccountMetadata) {
  r42::sdk::model::AccountMetadata metadata;
  metadata.set_id(kUuidBytes);
  metadata.set_name("Alice");
  // Unlike the other forms, account metadata prints the 16-byte id as unbroken hex, not as a UUID.
  expect_formats(accounts::AccountMetadata::from(metadata),
                 {"id and name", "{\n  \"id\": \"00112233445566778899aabbccddeeff\",\n  \"name\": \"Alice\"\n}\n",
                  "id: 00112233445566778899aabbccddeeff\nname: Alice\n\n",
                  "(\n    id: \"00112233445566778899aabbccddeeff\",\n    name: \"Alice\",\n)\n",
                  "id,name\n00112233445566778899aabbccddeeff,Alice\n\n"});
  // A one-byte id prints as hex and the owner as base64. CSV columns follow the order id, owner,
  // name, public_name, profile_image_url.
  metadata.set_id("\x0a");
  metadata.set_owner("\xff");
  metadata.set_public_name("A.");
  metadata.set_profile_image_url("https://x/a.png");
  EXPECT_EQ(printed(accounts::AccountMetadata::from(metadata), Format::Csv),
            "id,owner,name,public_name,profile_image_url\n0a,/w==,Alice,A.,https://x/a.png\n\n");
}

}  // namespace
}  // namespace r42::cli::collections
