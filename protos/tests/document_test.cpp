// The document-operation builders and the exact bytes of the operations they make.
#include "r42/protos/document.hpp"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r42/protos/codec.hpp"
#include "r42/protos/descriptor.hpp"
#include "sdk/document.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "r42/testing/hex.hpp"

namespace {

namespace operation = r42::protos::operation;
using r42::protos::Collection;
using r42::testing::to_spaced_hex;

// Base-128 varint, low 7 bits first, with the top bit set on every byte but the last.
std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

std::string encode(const google::protobuf::Message& message) {
  return r42::protos::encode_to_vec(message);
}

TEST(Collection, TextForms) {
  EXPECT_EQ(to_string(Collection::AccountMetadata), "account-metadata");
  EXPECT_EQ(to_string(Collection::AccountSets), "account-sets");
  EXPECT_EQ(to_string(Collection::RoleBindings), "role-bindings");
  EXPECT_EQ(to_string(Collection::Roles), "roles");
  EXPECT_EQ(to_string(Collection::Banks), "banks");
}

TEST(OperationDelete, BankBytes) {
  const auto op = operation::delete_<r42::sdk::model::Bank>(std::string("\x01\x02", 2));
  // delete_document (field 3) of 13 bytes: collection "banks" and a primary_key Value whose bytes
  // member is field 13 (6a) holding the 2 id bytes.
  const std::string expected = "1a 0d 0a 05 62 61 6e 6b 73 12 04 6a 02 01 02";
  EXPECT_EQ(to_spaced_hex(encode(op)), expected);

  r42::sdk::DocumentOperations ops;
  *ops.add_operations() = op;
  // Wrapped as operations field 2, with length 13 + 2 = 15.
  EXPECT_EQ(to_spaced_hex(encode(ops)), "12 0f " + expected);
}

TEST(OperationDelete, EmptyIdStillWritesThePrimaryKey) {
  const auto op = operation::delete_<r42::sdk::model::Bank>("");
  // An empty id is still set as the bytes member, 6a 00, so primary_key stays present.
  EXPECT_EQ(to_spaced_hex(encode(op)), "1a 0b 0a 05 62 61 6e 6b 73 12 02 6a 00");
}

// Both builders name the collection of each record type.
template <class D>
void expect_collection(const std::string& name) {
  SCOPED_TRACE(name);
  const auto inserted = operation::insert(D{});
  ASSERT_TRUE(inserted.has_insert_document());
  EXPECT_EQ(inserted.insert_document().collection(), name);
  // An empty record writes only the collection name, no document field.
  EXPECT_EQ(encode(inserted),
            "\x0a" + varint(name.size() + 2) + "\x0a" + varint(name.size()) + name);

  const auto deleted = operation::delete_<D>(std::string(16, '\xab'));
  ASSERT_TRUE(deleted.has_delete_document());
  EXPECT_EQ(deleted.delete_document().collection(), name);
  // The 16-byte id lands unchanged in the bytes member.
  EXPECT_EQ(deleted.delete_document().primary_key().bytes_value(), std::string(16, '\xab'));
}

TEST(OperationBuilders, CollectionOfEachRecordType) {
  expect_collection<r42::sdk::model::Bank>("banks");
  expect_collection<r42::sdk::model::AccountSet>("account-sets");
  expect_collection<r42::sdk::model::AccountMetadata>("account-metadata");
  expect_collection<r42::sdk::Role>("roles");
  expect_collection<r42::sdk::RoleBinding>("role-bindings");
}

TEST(OperationInsert, CarriesThePackedDocument) {
  r42::sdk::model::AccountMetadata metadata;
  metadata.set_name("x");
  const auto op = operation::insert(std::move(metadata));
  // The document is the record's own encoding: name is field 10 (0x52) holding "x".
  EXPECT_EQ(to_spaced_hex(op.insert_document().document()), "52 01 78");
  EXPECT_EQ(to_spaced_hex(encode(op)),
            "0a 17 0a 10 61 63 63 6f 75 6e 74 2d 6d 65 74 61 64 61 74 61 1a 03 52 01 78");
}

TEST(DocumentOperations, EmptyOperationAndEmptyList) {
  r42::sdk::DocumentOperations ops;
  EXPECT_EQ(encode(ops), "");

  r42::sdk::transaction::TransactionData data;
  data.mutable_document_operations();
  // An empty list encodes to nothing, but a present empty list inside TransactionData is still
  // written as field 16 with length 0.
  EXPECT_EQ(to_spaced_hex(encode(data)), "82 01 00");

  ops.add_operations();
  EXPECT_EQ(to_spaced_hex(encode(ops)), "12 00");
}

// Compares long encodings without dumping them whole.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure()
         << actual.size() << " bytes, expected " << expected.size() << "; from byte " << at
         << ": " << to_spaced_hex(actual.substr(at, 16)) << " instead of "
         << to_spaced_hex(expected.substr(at, 16));
}

std::string collection_bytes(const std::string& name, const std::string& descriptor_name,
                             const std::string& indexes) {
  // The copy re-encodes to exactly the built-in bytes.
  const std::string set(r42::protos::file_descriptor_set_encoding());
  std::string inner;
  // name (field 1) and descriptor_name (field 2) are left out when empty. The schema (field 3) is
  // always written, indexes come already encoded, and primary_key_path "id" is field 5.
  if (!name.empty()) inner += "\x0a" + varint(name.size()) + name;
  if (!descriptor_name.empty()) inner += "\x12" + varint(descriptor_name.size()) + descriptor_name;
  inner += "\x1a" + varint(set.size()) + set + indexes + "\x2a\x02id";
  // The whole InsertCollection sits in the Operation's field 4 (0x22).
  return "\x22" + varint(inner.size()) + inner;
}

TEST(OperationNewCollection, WithoutIndexes) {
  const auto op = operation::new_collection("banks", "r42.sdk.model.Bank", {});
  const auto& collection = op.insert_collection();
  EXPECT_EQ(collection.name(), "banks");
  EXPECT_EQ(collection.descriptor_name(), "r42.sdk.model.Bank");
  EXPECT_EQ(collection.index_metadata_size(), 0);
  EXPECT_EQ(collection.primary_key_path(), "id");
  const std::string bytes = encode(op);
  EXPECT_TRUE(same_bytes(bytes, collection_bytes("banks", "r42.sdk.model.Bank", "")));
  EXPECT_EQ(to_spaced_hex(bytes.substr(bytes.size() - 4)), "2a 02 69 64");
}

TEST(OperationNewCollection, IndexesInOrderEmptyOneIncluded) {
  std::vector<r42::sdk::IndexMetadata> indexes(2);
  indexes[0].add_path("a");
  indexes[0].add_path("b");
  const auto op = operation::new_collection("", "", std::move(indexes));
  // The literal is split so that \x01 does not absorb the following a or b as hex digits, and the
  // length 10 is given because of the trailing NUL. Each index is field 4, and the second, empty
  // one is still written as 22 00.
  const std::string entries("\x22\x06\x0a\x01" "a\x0a\x01" "b\x22\x00", 10);
  EXPECT_TRUE(same_bytes(encode(op), collection_bytes("", "", entries)));
}

TEST(OperationNewCollection, TwoCallsShareOneSchemaAndGetIndependentCopies) {
  const auto* schema = &r42::protos::file_descriptor_set();
  auto first = operation::new_collection("a", "A", {});
  auto second = operation::new_collection("b", "B", {});
  // file_descriptor_set returns the same object on every call.
  EXPECT_EQ(&r42::protos::file_descriptor_set(), schema);

  auto* copy = first.mutable_insert_collection()->mutable_file_descriptor_set();
  EXPECT_NE(copy, schema);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*copy, *schema));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(
      second.insert_collection().file_descriptor_set(), *schema));

  // Each operation holds its own copy, so renaming a file in one leaves the shared schema and the
  // other operation unchanged.
  copy->mutable_file(0)->set_name("changed");
  EXPECT_EQ(schema->file(0).name(), "google/protobuf/empty.proto");
  EXPECT_EQ(second.insert_collection().file_descriptor_set().file(0).name(),
            "google/protobuf/empty.proto");
}

}  // namespace
