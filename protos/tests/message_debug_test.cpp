/*
 * Checks the debug text that message() renders for generated protobuf messages, both as a compact
 * single line and as a pretty multi-line block. The expected strings set the rules. An enum value
 * prints as its UpperCamel name, or as the raw number when the value has no name. Bytes print as
 * lists of decimal values, and strings are quoted with their quotes escaped. An absent submessage
 * or an unset one-of prints None, and a set one prints Some(...). A one-of prints at the position
 * of its members in the message.
 */
#include "r42/protos/message_debug.hpp"

#include <gtest/gtest.h>

#include "directory/api.pb.h"
#include "sdk/api.pb.h"
#include "sdk/document.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::protos::debug::message;
namespace tx = r42::sdk::transaction;

TEST(MessageDebugForm, Signature) {
  tx::Signature s;
  // A bytes field prints each byte as an unsigned decimal, so 0xff shows as 255 and not as -1.
  s.set_public_key(std::string("\x04\x11\xff", 3));
  s.set_algorithm(tx::Signature::ED25519);
  EXPECT_EQ(message(s).compact(),
            "Signature { public_key: [4, 17, 255], signature: [], algorithm: Ed25519 }");
  s.set_algorithm(tx::Signature::P256_SHA256_ASN1);
  EXPECT_EQ(message(s).compact(),
            "Signature { public_key: [4, 17, 255], signature: [], algorithm: P256Sha256Asn1 }");
  // Neither 5 nor -1 has an enum name, so the raw number prints, negative sign included.
  s.set_algorithm(static_cast<tx::Signature::Algorithm>(5));
  EXPECT_EQ(message(s).compact(), "Signature { public_key: [4, 17, 255], signature: [], algorithm: 5 }");
  s.set_algorithm(static_cast<tx::Signature::Algorithm>(-1));
  EXPECT_EQ(message(s).compact(), "Signature { public_key: [4, 17, 255], signature: [], algorithm: -1 }");
}

TEST(MessageDebugForm, OfflineToken) {
  tx::OfflineToken token;
  // A default token has neither submessage set, so both print None rather than as empty structs.
  EXPECT_EQ(message(token).compact(), "OfflineToken { data: None, signature: None }");
  auto* data = token.mutable_data();
  data->set_id(1);
  data->set_address(std::string("\x01\x02", 2));
  // The explicit length of 2 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  data->set_account_id(std::string("\x00\x09", 2));
  data->set_value(5);
  auto* sig = token.mutable_signature();
  sig->set_public_key("\x03");
  sig->set_signature(std::string("\x04\x05", 2));
  sig->set_algorithm(tx::Signature::ED25519);
  // Each set submessage is wrapped in Some(...), and fields left at their defaults, such as the
  // empty currency, still print.
  EXPECT_EQ(message(token).compact(),
            "OfflineToken { data: Some(Data { id: 1, address: [1, 2], account_id: [0, 9], value: 5, "
            "currency: \"\" }), signature: Some(Signature { public_key: [3], signature: [4, 5], "
            "algorithm: Ed25519 }) }");
  data->set_currency("a\"b");
  // A quote inside a string is escaped with a backslash; find checks only the currency part of the
  // output.
  EXPECT_NE(message(token).compact().find("currency: \"a\\\"b\""), std::string::npos);
}

TEST(MessageDebugForm, EnumerationNames) {
  tx::TransactionError e;
  e.set_code(tx::TransactionError::ALREADY_EXISTS);
  e.set_message("m");
  EXPECT_EQ(message(e).compact(), "TransactionError { code: AlreadyExists, message: \"m\" }");
  // Code 9 has no name, so it prints as the number.
  e.set_code(static_cast<tx::TransactionError::Code>(9));
  EXPECT_EQ(message(e).compact(), "TransactionError { code: 9, message: \"m\" }");

  r42::sdk::Rule rule;
  rule.add_verbs(r42::sdk::Rule::CREATE);
  // Repeated enums print element by element: Create by its name, 40 as a plain number.
  rule.add_verbs(static_cast<r42::sdk::Rule::Verb>(40));
  EXPECT_EQ(message(rule).compact(),
            "Rule { collection: \"\", instance_keys: [], verbs: [Create, 40], "
            "excluded_instance_keys: [] }");

  using r42::protos::debug::upper_camel;
  // These cases show upper_camel splitting on underscores, capitalising the first letter of each
  // part and lowering the rest, with digits kept in place.
  EXPECT_EQ(upper_camel("P256_SHA256_ASN1"), "P256Sha256Asn1");
  EXPECT_EQ(upper_camel("ED25519"), "Ed25519");
  EXPECT_EQ(upper_camel("HOLDING_LIMIT_EXCEEDED"), "HoldingLimitExceeded");
  EXPECT_EQ(upper_camel("int8_value"), "Int8Value");
}

TEST(MessageDebugForm, OneOfs) {
  r42::sdk::Value v;
  EXPECT_EQ(message(v).compact(), "Value { value: None }");
  v.set_int64_value(-5);
  EXPECT_EQ(message(v).compact(), "Value { value: Some(Int64Value(-5)) }");
  // double_value and int64_value are members of the same one-of, so setting the double replaces
  // the int64; a whole double prints with ".0".
  v.set_double_value(2.0);
  EXPECT_EQ(message(v).compact(), "Value { value: Some(DoubleValue(2.0)) }");

  r42::sdk::Operation op;
  auto* del = op.mutable_delete_document();
  del->set_collection("banks");
  del->mutable_primary_key()->set_bytes_value(std::string("\x01\x02", 2));
  // A one-of member prints as its UpperCamel member name wrapping the member's own form, and
  // nested one-ofs follow the same rule.
  EXPECT_EQ(message(op).compact(),
            "Operation { operation: Some(DeleteDocument(DeleteDocument { collection: \"banks\", "
            "primary_key: Some(Value { value: Some(BytesValue([1, 2])) }) })) }");

  tx::Target target;
  target.mutable_any_account();
  // The empty any_account member prints as Empty, with no braces.
  EXPECT_EQ(message(target).compact(), "Target { target: Some(AnyAccount(Empty)) }");

  // A one-of stands where its members are declared.
  tx::ListActionsRequest req;
  req.set_name("n");
  req.set_account_id("\x01");
  req.set_limit(20);
  // filter is the one-of holding account_id, and it prints between name and limit; the unset tx id
  // bounds still print as 0.
  EXPECT_EQ(message(req).compact(),
            "ListActionsRequest { name: \"n\", filter: Some(AccountId([1])), limit: 20, "
            "min_tx_id: 0, max_tx_id: 0 }");
}

TEST(MessageDebugForm, OptionalFieldsListsAndMaps) {
  r42::sdk::QueryRequest q;
  // public_key is an optional field, so it prints None while unset and Some([]) once set to an
  // empty string.
  EXPECT_EQ(message(q).compact(), "QueryRequest { collection: \"\", expression: None, public_key: None }");
  q.set_public_key("");
  auto* exp = q.mutable_expression();
  (*exp->mutable_vars())["b"].set_bool_value(true);
  (*exp->mutable_vars())["a"];
  // Indexing vars with "a" inserts an entry holding a default Value, which prints value None. The
  // expected text lists "a" before "b" even though "b" was added first.
  EXPECT_EQ(message(q).compact(),
            "QueryRequest { collection: \"\", expression: Some(Exp { exp: \"\", vars: {\"a\": Value "
            "{ value: None }, \"b\": Value { value: Some(BoolValue(true)) }} }), public_key: "
            "Some([]) }");

  r42::sdk::model::AccountSet set;
  set.add_accounts("\x01");
  set.add_accounts("");
  // An empty element of a repeated bytes field still prints, as [].
  EXPECT_EQ(message(set).compact(), "AccountSet { owner: [], accounts: [[1], []], id: [] }");
}

TEST(MessageDebugForm, MultiLine) {
  r42::directory::ObjectUrlResponse empty;
  // pretty() puts each field on its own line, indented by four spaces, with a trailing comma after
  // every field including the last.
  EXPECT_EQ(message(empty).pretty(),
            "ObjectUrlResponse {\n"
            "    presigned_url: \"\",\n"
            "    object_id: \"\",\n"
            "    url: \"\",\n"
            "}");
  r42::directory::Ledger ledger;
  ledger.set_url("a\"b");
  EXPECT_EQ(message(ledger).pretty(),
            "Ledger {\n"
            "    operator: \"\",\n"
            "    url: \"a\\\"b\",\n"
            "}");
}

}  // namespace
