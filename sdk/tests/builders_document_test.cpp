// Partial document updates (mask order, merge of repeated setters) and the ordered document
// operations of one transaction, with their exact bytes.
#include "r42/sdk/builders/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders_test_util.hpp"
#include "r42/protos/codec.hpp"

namespace {

using namespace r42::sdk::builders;
using r42::protos::Collection;
using namespace r42::sdk::testing;
using r42::sdk::types::Uuid;
using Role = r42::sdk::Role;
using RoleBinding = r42::sdk::RoleBinding;
using Bank = r42::sdk::model::Bank;
using AccountSet = r42::sdk::model::AccountSet;
using AccountMetadata = r42::sdk::model::AccountMetadata;
using Mask = std::vector<std::string>;

// ID is kId's 16 bytes as spaced hex, spliced into the expected wire strings below.
const Uuid kId = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
const std::string ID = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

// DocumentOperations.operations (2) holding one operation: tag, length, bytes.
std::string operations_entry(const r42::sdk::Operation& operation) {
  // Tag 0x12 is field 2 with a length-delimited payload. The length is written as one byte, so
  // this matches the encoding only for operations shorter than 128 bytes.
  const auto bytes = r42::protos::encode_to_vec(operation);
  return "12 " + spaced_hex(std::string(1, static_cast<char>(bytes.size()))) + " " +
         spaced_hex(bytes);
}

// The length 0x31 = 49 adds up as 7 for the collection, 20 for the primary key (6a is field 13,
// bytes_value), 20 for the document and 2 for the empty mask.
TEST(DocumentUpdate, NewUpdateCarriesOnlyTheIdAndAnEmptyMask) {
  const auto operation = DocumentUpdate<Role>(kId).operation();
  // update_document {collection "roles", primary_key {bytes_value id}, document {id},
  // field_mask {}}: the mask is present although empty.
  EXPECT_EQ(wire(operation), "12 31 0a 05 72 6f 6c 65 73 12 12 6a 10 " + ID + " 1a 12 0a 10 " +
                                 ID + " 22 00");
}

// The extra 28 01 raises the update's length from 0x31 to 0x33.
TEST(DocumentUpdate, MergeRepeatedIsSentAsSet) {
  auto role = DocumentUpdate<Role>(kId);
  EXPECT_FALSE(role.merges_repeated());
  role.merge_repeated(true);
  // merge_repeated (5) true after the field mask.
  EXPECT_EQ(wire(role.operation()), "12 33 0a 05 72 6f 6c 65 73 12 12 6a 10 " + ID + " 1a 12 0a 10 " + ID +
                                        " 22 00 28 01");
  EXPECT_TRUE(role.operation().update_document().merge_repeated());
  // Calling merge_repeated(false) on the moved builder clears the flag again.
  EXPECT_FALSE(std::move(role).merge_repeated(false).operation().update_document().merge_repeated());
}

// Each document type: its collection, and where its id and owner land in the document.
template <class D>
void expect_update(const std::string& collection, const std::string& document) {
  SCOPED_TRACE(collection);
  // Only owner is set, so the mask is just "owner". The document bytes show each type's field
  // numbers: owner is field 1, 7 or 2, and the id is field 12 (62) or 7 (3a) when it comes after
  // the owner.
  const auto operation = DocumentUpdate<D>(kId).owner("\x07").operation();
  const auto& update = operation.update_document();
  EXPECT_EQ(update.collection(), collection);
  EXPECT_EQ(spaced_hex(update.primary_key().bytes_value()), ID);
  EXPECT_EQ(spaced_hex(update.document()), document);
  EXPECT_EQ(wire(update.field_mask()), "0a 05 6f 77 6e 65 72");
}

TEST(DocumentUpdate, CollectionAndIdOfEachDocumentType) {
  expect_update<AccountMetadata>("account-metadata", "0a 01 07 62 10 " + ID);
  expect_update<AccountSet>("account-sets", "0a 01 07 3a 10 " + ID);
  expect_update<RoleBinding>("role-bindings", "0a 10 " + ID + " 3a 01 07");
  expect_update<Role>("roles", "0a 10 " + ID + " 12 01 07");
  expect_update<Bank>("banks", "0a 10 " + ID + " 12 01 07");
}

TEST(DocumentUpdate, MaskKeepsFirstSetOrderAndNamesEachFieldOnce) {
  // Setting owner and name a second time keeps their first place in the mask, while the value is
  // overwritten.
  auto role = DocumentUpdate<Role>(kId).owner("\x01").name("a").owner("\x02").name("b");
  EXPECT_EQ(role.field_mask(), (Mask{"owner", "name"}));
  // The later scalar values stand; the document holds {id, owner, name}.
  EXPECT_EQ(spaced_hex(role.operation().update_document().document()),
            "0a 10 " + ID + " 12 01 02 1a 01 62");
  EXPECT_EQ(wire(role.operation().update_document().field_mask()),
            "0a 05 6f 77 6e 65 72 0a 04 6e 61 6d 65");
}

// Repeated list setters append rather than replace, yet the mask names the field only once.
TEST(DocumentUpdate, ListSettersAppendAcrossCalls) {
  DocumentUpdate<AccountSet> set(kId);
  set.accounts({kA, kB});
  set.accounts({kA});
  EXPECT_EQ(set.field_mask(), Mask{"accounts"});
  // Each account as its 16 big-endian bytes, in the order given over both calls.
  EXPECT_EQ(spaced_hex(set.operation().update_document().document()),
            "12 10 " + A + " 12 10 " + B + " 12 10 " + A + " 3a 10 " + ID);
}

TEST(DocumentUpdate, SettersOfEachDocumentType) {
  r42::sdk::model::BankAccountRef ref;
  ref.set_account_id("\x0b");
  ref.set_account_type(r42::sdk::model::BankAccountRef::DRM);
  r42::sdk::Expression expression;
  expression.set_collection("c");
  expression.set_expression("e");
  r42::sdk::Rule rule;
  rule.set_collection("r");
  rule.add_verbs(r42::sdk::Rule::UPDATE);

  struct Case {
    const char* name;
    r42::sdk::Operation operation;
    Mask mask;
    std::string document;
  };
  // Each mask follows the order of the first setter calls. Each document follows field-number
  // order instead, so for account metadata owner (1) comes before profile_image_url (4a), name
  // (52), public_name (5a) and id (62).
  const Case cases[] = {
      {"account metadata",
       DocumentUpdate<AccountMetadata>(kId)
           .profile_image_url("u")
           .public_name("p")
           .name("n")
           .owner("\x01")
           .operation(),
       {"profile_image_url", "public_name", "name", "owner"},
       "0a 01 01 4a 01 75 52 01 6e 5a 01 70 62 10 " + ID},
      {"bank",
       DocumentUpdate<Bank>(kId)
           .accounts({ref})
           .display_name("d")
           .short_name("s")
           .accounts({ref})
           .operation(),
       {"accounts", "display_name", "short_name"},
       "0a 10 " + ID + " 1a 01 73 22 01 64 2a 05 0a 01 0b 10 01 2a 05 0a 01 0b 10 01"},
      {"role binding",
       DocumentUpdate<RoleBinding>(kId)
           .subjects({"\x0c", "\x0d"})
           .expressions({expression})
           .name("n")
           .subjects({"\x0e"})
           .operation(),
       {"subjects", "expressions", "name"},
       "0a 10 " + ID + " 12 01 6e 22 01 0c 22 01 0d 22 01 0e 2a 06 0a 01 63 12 01 65"},
      {"role",
       DocumentUpdate<Role>(kId).rules({rule}).rules({rule}).operation(),
       {"rules"},
       "0a 10 " + ID + " 22 06 12 01 72 22 01 02 22 06 12 01 72 22 01 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& update = c.operation.update_document();
    EXPECT_EQ(Mask(update.field_mask().paths().begin(), update.field_mask().paths().end()),
              c.mask);
    EXPECT_EQ(spaced_hex(update.document()), c.document);
    // merge_repeated stays false when it is never set.
    EXPECT_FALSE(update.merge_repeated());
  }
}

// Building the operation and passing the update to the builder twice leaves the update's bytes and
// mask as they were. The builder then holds two identical operations.
TEST(DocumentUpdate, OperationOnlyReadsTheUpdate) {
  auto role = DocumentUpdate<Role>(kId).name("n");
  const auto first = wire(role.operation());
  DocumentBuilder builder;
  builder.update(role).update(role);
  EXPECT_EQ(wire(role.operation()), first);
  EXPECT_EQ(role.field_mask(), Mask{"name"});
  ASSERT_EQ(builder.operations().size(), 2);
  EXPECT_EQ(wire(builder.operations()[0]), first);
}

TEST(DocumentBuilder, DeleteCustomNamesEachCollection) {
  struct Case {
    Collection collection;
    std::string name_hex;
  };
  // Each expected name is written with a length byte followed by the name's text, e.g. 0x10 = 16
  // for "account-metadata".
  const Case cases[] = {
      {Collection::AccountMetadata, "0a 10 " + spaced_hex("account-metadata")},
      {Collection::AccountSets, "0a 0c " + spaced_hex("account-sets")},
      {Collection::RoleBindings, "0a 0d " + spaced_hex("role-bindings")},
      {Collection::Roles, "0a 05 " + spaced_hex("roles")},
      {Collection::Banks, "0a 05 " + spaced_hex("banks")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_hex);
    const auto ops = DocumentBuilder().delete_custom(c.collection, "\xfe").into_message();
    ASSERT_EQ(ops.operations_size(), 1);
    const auto& op = ops.operations(0);
    // The key "\xfe" becomes primary_key {bytes_value fe}, i.e. 12 03 6a 01 fe.
    EXPECT_EQ(wire(op.delete_document()), c.name_hex + " 12 03 6a 01 fe");
  }
  // The key is taken as it is: any length, and an empty key still makes a primary key.
  EXPECT_EQ(wire(DocumentBuilder().delete_custom(Collection::Banks, "\x01\x02\x03").into_message()),
            "12 10 1a 0e 0a 05 62 61 6e 6b 73 12 05 6a 03 01 02 03");
  // An empty key still writes 12 02 6a 00, so the primary key is present with an empty
  // bytes_value.
  EXPECT_EQ(wire(DocumentBuilder().delete_custom(Collection::Banks, "").into_message()),
            "12 0d 1a 0b 0a 05 62 61 6e 6b 73 12 02 6a 00");
}

TEST(DocumentBuilder, KeepsTheOrderOperationsWereAdded) {
  Bank bank;
  bank.set_short_name("s");
  const auto insert = r42::protos::operation::insert(bank);
  const auto update = DocumentUpdate<Role>(kId).name("n");
  // Operations are expected in the order of the calls: the insert, then the update, then the
  // delete.
  const auto ops = DocumentBuilder()
                       .insert_operation(insert)
                       .update(update)
                       .delete_custom(Collection::Roles, "\x01")
                       .into_message();
  r42::sdk::Operation deletion;
  deletion.mutable_delete_document()->set_collection("roles");
  deletion.mutable_delete_document()->mutable_primary_key()->set_bytes_value("\x01");
  EXPECT_EQ(wire(ops), operations_entry(insert) + " " + operations_entry(update.operation()) +
                           " " + operations_entry(deletion));
  // A builder with no calls gives a message with no operations.
  EXPECT_TRUE(DocumentBuilder().into_message().operations().empty());
}

}  // namespace
