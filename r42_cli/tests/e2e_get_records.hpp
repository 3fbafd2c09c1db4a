// The seven record lookups of `r42 get` that the end-to-end tests run against the fake ledger
// over either transport: the records the fake answers (a script for r42_fake_ledger), and for
// each lookup the words after `get`, the RPC it calls with which payload, and what it prints.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "r42/testing/fake_ledger_process.hpp"
#include "r42_process.hpp"

#include "r42/sdk/types/hex.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::testing::get_records {

namespace model = r42::sdk::model;
namespace tx = r42::sdk::transaction;
using r42::sdk::types::hex_encode;

// Its hex spelling equals the sixteen bytes of kLeaf, so a lookup that takes kLeafHex on the
// command line must send exactly those bytes.
inline const std::string kLeafHex = "01800002000000000500000000000003";  // [1, 2; 5]
// The explicit length of 16 is needed because the literal holds zero bytes; without it the string
// would stop at the first \x00, after two bytes.
inline const std::string kLeaf("\x01\x80\x00\x02\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x03", 16);
inline const std::string kUuid = "00112233-4455-6677-8899-aabbccddeeff";
inline const std::string kUuidHex = "00112233445566778899aabbccddeeff";
// These are the same sixteen bytes that kUuid and kUuidHex spell; the length matters here because
// the very first byte is zero, and the string would otherwise be empty.
inline const std::string kUuidBytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
inline const std::string kOwner("\x01\x02\x03", 3);  // "AQID" in base64

// The bytes a request must go out as, written by protobuf's own serializer rather than by the
// program's encoder.
inline std::string encoded_hex(const google::protobuf::Message& message) {
  // Replies in the fake's script and the payloads it records are both compared as hex text, so
  // this is the form both sides share.
  return hex_encode(message.SerializeAsString());
}

// The reply messages of the seven lookups.

inline tx::IndexedAccount account() {
  // The lookups of this account still print frozen as false and issuance as null, although neither
  // is set here.
  tx::IndexedAccount a;
  a.set_id(kLeaf);
  a.set_balance(1250);
  a.mutable_instrument()->set_code("EUR");
  a.mutable_instrument()->set_decimal_places(2);
  a.set_balance_limit(5000);
  return a;
}

// public_name holds a comma, so the CSV lookup must quote it; the id prints in UUID form and the
// owner as the base64 text AQID.
inline model::AccountMetadata account_metadata() {
  model::AccountMetadata m;
  m.set_id(kUuidBytes);
  m.set_owner(kOwner);
  m.set_profile_image_url("https://img.test/ops.png");
  m.set_name("ops");
  m.set_public_name("Ops, Inc.");
  return m;
}

// This id is only two bytes long, unlike the 16-byte ids elsewhere; it prints as the hex text
// 0a0b, and its request payload is 0a020a0b.
inline model::AccountSet account_set() {
  model::AccountSet s;
  s.set_id("\x0a\x0b");
  s.set_owner(kOwner);
  s.add_accounts(kLeaf);
  return s;
}

// The YAML lookup prints the DRM account type as DigitalRegulatedMoney.
inline model::Bank bank() {
  model::Bank b;
  b.set_id(kUuidBytes);
  b.set_owner(kOwner);
  b.set_short_name("CB");
  b.set_display_name("Central Bank");
  auto* ref = b.add_accounts();
  ref->set_account_id(kLeaf);
  ref->set_account_type(model::BankAccountRef::DRM);
  return b;
}

// The two verbs print as "Read" and "Transact" in the parenthesised default output.
inline r42::sdk::Role role() {
  r42::sdk::Role r;
  r.set_id(kUuidBytes);
  r.set_owner(kOwner);
  r.set_name("admin");
  auto* rule = r.add_rules();
  rule->set_collection("banks");
  rule->add_verbs(r42::sdk::Rule::READ);
  rule->add_verbs(r42::sdk::Rule::TRANSACT);
  return r;
}

// The role's bytes print as role_id 0a0b. subjects holds the same bytes as owner, yet JSON prints
// it as a nested array of 1, 2, 3 rather than AQID. A YAML lookup of this record is refused in the
// ledger tests with an error about bytes in YAML.
inline r42::sdk::RoleBinding role_binding() {
  r42::sdk::RoleBinding b;
  b.set_id(kUuidBytes);
  b.set_owner(kOwner);
  b.set_name("ops");
  b.set_role("\x0a\x0b");
  b.add_subjects(kOwner);
  auto* expression = b.add_expressions();
  expression->set_collection("banks");
  expression->set_expression("true");
  b.set_is_universal(true);
  return b;
}

// tx_id is the largest 64-bit unsigned value; the command line refuses 18446744073709551616, one
// more. In the request it becomes a ten-byte varint after the tag 08, hence the payload
// 08ffffffffffffffffff01.
inline tx::Action action() {
  tx::Action a;
  a.set_tx_id(18446744073709551615u);
  a.set_name("pay");
  a.set_context_id("\xab\x01");
  a.set_from_account(kLeaf);
  a.mutable_target()->set_account_id(kLeaf);
  a.set_payload("\x01\x02");
  return a;
}

// A script in which each of the seven lookups answers its record.
inline std::string records_script() {
  // Builds a JSON object that maps each RPC name to {"hex": reply}. The result ends in a closing
  // brace, which the refused-format test relies on when it inserts an extra entry just before the
  // last character.
  std::string out = "{";
  for (const auto& [rpc, message] : std::vector<std::pair<std::string, std::string>>{
           {"GetIndexedAccount", encoded_hex(account())},
           {"GetAccountMetadata", encoded_hex(account_metadata())},
           {"GetAccountSet", encoded_hex(account_set())},
           {"GetBank", encoded_hex(bank())},
           {"GetRole", encoded_hex(role())},
           {"GetRoleBinding", encoded_hex(role_binding())},
           {"GetAction", encoded_hex(action())},
       }) {
    // out starts as "{", so its size exceeds one only after the first entry; the comma therefore
    // goes before every entry but the first.
    if (out.size() > 1) out += ",";
    out += "\"" + rpc + "\": {\"hex\": \"" + message + "\"}";
  }
  return out + "}";
}

// One lookup: the words after `get`, the method it must call with which payload, and what it
// prints.
struct Lookup {
  // These are only the words after get; callers put the server and key options in front.
  std::vector<std::string> args;
  // expect_lookups checks that the recorded path is /r42.sdk.R42QueryService/ followed by this
  // name.
  std::string rpc;
  // This is the hex of the single request payload the fake must record for this lookup.
  std::string payload;
  // This is the exact standard output; standard error must stay empty.
  std::string out;
};

// 0a is the protobuf tag of field 1 as length-delimited bytes and 10 is the length 16, so this is
// a request carrying the 16 id bytes; kUuidPayload does the same for the UUID.
inline const std::string kAccountPayload = "0a10" + kLeafHex;
inline const std::string kUuidPayload = "0a10" + kUuidHex;

// Ten lookups cover the seven RPCs. Four read the same account: through json, through yaml,
// through the alias la with no format, and through the upper-case --fmt CSV. Without -f the output
// is the parenthesised form, as for la and role. YAML and CSV outputs end in a blank line, where
// JSON ends in one newline.
inline std::vector<Lookup> lookups() {
  return {
      {{"account", kLeafHex, "-f", "json"},
       "GetIndexedAccount",
       kAccountPayload,
       "{\n  \"id\": \"01800002000000000500000000000003\",\n  \"balance\": 1250,\n  \"frozen\": false,\n"
       "  \"code\": \"EUR\",\n  \"decimals\": 2,\n  \"balance_limit\": 5000,\n  \"issuance\": null\n}\n"},
      {{"account", kLeafHex, "-f", "yaml"},
       "GetIndexedAccount",
       kAccountPayload,
       "id: '01800002000000000500000000000003'\nbalance: 1250\nfrozen: false\ncode: EUR\ndecimals: 2\n"
       "balance_limit: 5000\nissuance: null\n\n"},
      {{"la", kLeafHex},
       "GetIndexedAccount",
       kAccountPayload,
       "(\n    id: \"01800002000000000500000000000003\",\n    balance: 1250,\n    frozen: false,\n"
       "    code: \"EUR\",\n    decimals: 2,\n    balance_limit: 5000,\n    issuance: None,\n)\n"},
      {{"account", kLeafHex, "--fmt", "CSV"},
       "GetIndexedAccount",
       kAccountPayload,
       "id,balance,frozen,code,decimals,balance_limit,issuance\n"
       "01800002000000000500000000000003,1250,false,EUR,2,5000,\n\n"},
      {{"account-metadata", kUuid, "-f", "csv"},
       "GetAccountMetadata",
       kUuidPayload,
       "id,owner,profile_image_url,name,public_name\n"
       "00112233-4455-6677-8899-aabbccddeeff,AQID,https://img.test/ops.png,ops,\"Ops, Inc.\"\n\n"},
      {{"account-set", "0a0b", "-f", "json"},
       "GetAccountSet",
       "0a020a0b",
       "{\n  \"id\": \"0a0b\",\n  \"owner\": \"AQID\",\n  \"accounts\": [\n"
       "    \"01800002000000000500000000000003\"\n  ]\n}\n"},
      {{"bank", kUuid, "-f", "yaml"},
       "GetBank",
       kUuidPayload,
       "id: 00112233-4455-6677-8899-aabbccddeeff\nowner: AQID\nshort_name: CB\ndisplay_name: Central Bank\n"
       "accounts:\n- id: '01800002000000000500000000000003'\n  account_type: DigitalRegulatedMoney\n\n"},
      {{"role", kUuid},
       "GetRole",
       kUuidPayload,
       "(\n    id: \"00112233-4455-6677-8899-aabbccddeeff\",\n    owner: \"AQID\",\n    name: \"admin\",\n"
       "    rules: [(\n        collection: \"banks\",\n        verbs: [\"Read\", \"Transact\"],\n    )],\n)\n"},
      {{"role-binding", kUuid, "--format", "json"},
       "GetRoleBinding",
       kUuidPayload,
       "{\n  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n  \"owner\": \"AQID\",\n  \"name\": \"ops\",\n"
       "  \"role_id\": \"0a0b\",\n  \"subjects\": [\n    [\n      1,\n      2,\n      3\n    ]\n  ],\n"
       "  \"expressions\": [\n    {\n      \"collection\": \"banks\",\n      \"expression\": \"true\"\n    }\n  ],\n"
       "  \"is_universal\": true\n}\n"},
      {{"action", "18446744073709551615", "-f", "yaml"},
       "GetAction",
       "08ffffffffffffffffff01",
       "tx_id: 18446744073709551615\ncontext_id: ab01\nname: pay\nfrom_account: '01800002000000000500000000000003'\n"
       "target: !Account '01800002000000000500000000000003'\npayload:\n- 1\n- 2\n\n"},
  };
}

// Joins the words with single spaces and no leading space: {"account", "0a0b"} gives "account
// 0a0b", and an empty list gives "". The tests use the result to label failures.
inline std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Runs every lookup with `get` (given the words after `get`): the exact output, and one signed
// call with the lookup's payload under the key of `public_key`, which `more` may check further.
inline void expect_lookups(const std::function<ProcessResult(const std::vector<std::string>&)>& get,
                           const FakeLedgerProcess& ledger, const std::string& public_key,
                           const std::function<void(const RecordedCall&, const Lookup&)>& more = {}) {
  for (const auto& lookup : lookups()) {
    const std::string what = joined(lookup.args);
    // Counting calls before each run lets a fake that already served earlier lookups be reused, as
    // when the TLS test runs every lookup once by IP and again by name.
    std::size_t before = ledger.calls().size();
    expect_run(get(lookup.args), 0, lookup.out, "", what);
    auto calls = ledger.calls();
    // A failing ASSERT returns from this function, so the remaining lookups are not run.
    ASSERT_EQ(calls.size(), before + 1) << what;
    const auto& call = calls.back();
    EXPECT_EQ(call.path, "/r42.sdk.R42QueryService/" + lookup.rpc) << what;
    EXPECT_EQ(call.signature_verified, true) << what;
    EXPECT_EQ(call.payloads, std::vector<std::string>{lookup.payload}) << what;
    // The signer's public key must appear in hex inside the recorded request, so a signature that
    // verifies under some other key still fails here.
    EXPECT_NE(call.request.find(hex_encode(public_key)), std::string::npos) << what << ": signed with another key";
    if (more) more(call, lookup);
  }
}

}  // namespace r42::testing::get_records
