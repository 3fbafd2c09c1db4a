// Record views: actions, banks, account sets, account metadata, roles, role bindings and
// transactions; their conversions and printed forms.
#include <gtest/gtest.h>

#include "r42/sdk/types/account_metadata.hpp"
#include "r42/sdk/types/account_set.hpp"
#include "r42/sdk/types/action.hpp"
#include "r42/sdk/types/bank.hpp"
#include "r42/sdk/types/debug_form.hpp"
#include "r42/sdk/types/role.hpp"
#include "r42/sdk/types/role_binding.hpp"
#include "r42/sdk/types/transaction.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "types_test_util.hpp"

namespace r42::sdk::types {
namespace {

using namespace testing;
namespace tx = r42::sdk::transaction;
namespace model = r42::sdk::model;

// Sixteen id bytes are printed as hyphenated UUID text, while other lengths stay plain hex, as the
// checks below show.
const std::string kUuidHex = "00112233445566778899aabbccddeeff";
const std::string kUuidText = "00112233-4455-6677-8899-aabbccddeeff";
// The fourth expected form is CSV. This message is expected wherever a record with a list field is
// written with a header row.
const std::string kSequenceError =
    "error: CSV write error: cannot serialize sequence container inside struct when writing headers from structs";

// The owner is always the same bytes, so only the id and the account list vary between cases.
model::AccountSet account_set(std::string_view id, std::vector<std::string_view> accounts) {
  model::AccountSet m;
  m.set_id(bytes_of(id));
  m.set_owner(bytes_of("010203"));
  for (auto a : accounts) m.add_accounts(bytes_of(a));
  return m;
}

TEST(AccountSetView, ConversionAndPrinting) {
  AccountSet set = AccountSet::try_from(account_set(kUuidHex, {kIssuance, kLeaf}));
  EXPECT_EQ(set.id.to_string(), kUuidText);
  EXPECT_EQ(set.accounts, (std::vector<AccountId>{AccountId::from_str(kIssuance), AccountId::from_str(kLeaf)}));
  // Forms in order: JSON, YAML, the parenthesised form, then CSV. The owner prints as "AQID" while
  // accounts print as hex, and YAML quotes the digit-only account ids.
  expect_forms(set, {
                        "{\n"
                        "  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n"
                        "  \"owner\": \"AQID\",\n"
                        "  \"accounts\": [\n"
                        "    \"01800002000000000000000000000002\",\n"
                        "    \"01800002800003000000000400000005\"\n"
                        "  ]\n"
                        "}\n",
                        "id: 00112233-4455-6677-8899-aabbccddeeff\n"
                        "owner: AQID\n"
                        "accounts:\n"
                        "- '01800002000000000000000000000002'\n"
                        "- '01800002800003000000000400000005'\n\n",
                        "(\n"
                        "    id: \"00112233-4455-6677-8899-aabbccddeeff\",\n"
                        "    owner: \"AQID\",\n"
                        "    accounts: [\"01800002000000000000000000000002\", \"01800002800003000000000400000005\"],\n"
                        ")\n",
                        kSequenceError,
                    });
  // The header line still reaches the output before the `accounts` list stops the CSV form with
  // `kSequenceError`.
  EXPECT_EQ(output::testing::print_to_string(set, output::Format::Csv).out, "id,owner,accounts");
  // A vector of sets stops on the same CSV error.
  expect_forms(std::vector<AccountSet>{set}, {"", "", "", kSequenceError});

  // An empty id is an empty hex id; 15 and 17 bytes are hex ids too.
  EXPECT_EQ(AccountSet::try_from(account_set("", {})).id.to_string(), "");
  // Seventeen bytes are not read as a UUID and come back as the same hex.
  EXPECT_EQ(AccountSet::try_from(account_set(kUuidHex + "00", {})).id.to_string(), kUuidHex + "00");
  EXPECT_EQ(AccountSet::try_from(account_set(kUuidHex.substr(2), {})).id.kind(), ResourceId::Kind::Hex);

  // The first account converts but the second has the wrong length, and the failure surfaces as
  // `InvalidAccountId(InvalidLen)`.
  EXPECT_EQ(outcome([] { AccountSet::try_from(account_set(kUuidHex, {kIssuance, kShort})); }),
            "InvalidAccountId(InvalidLen)");
  // The accounts are checked in order: `kBadDepth` fails first with a depth error, so `kShort`'s
  // length is never reached.
  EXPECT_EQ(outcome([] { AccountSet::try_from(account_set(kUuidHex, {kBadDepth, kShort})); }),
            "InvalidAccountId(InvalidDepth)");
}

TEST(AccountMetadataView, ConversionAndPrinting) {
  model::AccountMetadata m;
  m.set_id(bytes_of("0a0b"));
  m.set_owner(bytes_of("0102"));
  m.set_profile_image_url("https://img/a,b");
  m.set_name("alice");
  m.set_public_name("Alice");
  AccountMetadata metadata = AccountMetadata::try_from(m);
  // `id` prints as hex while `owner` prints as "AQI=", a padded form. This record has no list
  // field, so CSV works, and it quotes the URL because the URL contains a comma.
  expect_forms(metadata, {
                             "{\n"
                             "  \"id\": \"0a0b\",\n"
                             "  \"owner\": \"AQI=\",\n"
                             "  \"profile_image_url\": \"https://img/a,b\",\n"
                             "  \"name\": \"alice\",\n"
                             "  \"public_name\": \"Alice\"\n"
                             "}\n",
                             "id: 0a0b\n"
                             "owner: AQI=\n"
                             "profile_image_url: https://img/a,b\n"
                             "name: alice\n"
                             "public_name: Alice\n\n",
                             "(\n"
                             "    id: \"0a0b\",\n"
                             "    owner: \"AQI=\",\n"
                             "    profile_image_url: \"https://img/a,b\",\n"
                             "    name: \"alice\",\n"
                             "    public_name: \"Alice\",\n"
                             ")\n",
                             "id,owner,profile_image_url,name,public_name\n"
                             "0a0b,AQI=,\"https://img/a,b\",alice,Alice\n\n",
                         });
  // Two records in CSV become a single header row with the column names repeated and a single data
  // row holding both records, not one row per record.
  expect_forms(std::vector<AccountMetadata>{metadata, metadata},
               {"", "", "",
                "id,owner,profile_image_url,name,public_name,id,owner,profile_image_url,name,public_name\n"
                "0a0b,AQI=,\"https://img/a,b\",alice,Alice,0a0b,AQI=,\"https://img/a,b\",alice,Alice\n\n"});
}

// `account_type` comes in as a plain int and is cast unchecked, so out-of-range values such as 2
// and -1 reach `Bank::try_from`.
model::Bank bank(std::vector<std::pair<std::string_view, int>> accounts) {
  model::Bank m;
  m.set_id(bytes_of(kUuidHex));
  m.set_owner(bytes_of("010203"));
  m.set_short_name("CB");
  m.set_display_name("Central Bank");
  for (auto [id, type] : accounts) {
    auto& ref = *m.add_accounts();
    ref.set_account_id(bytes_of(id));
    ref.set_account_type(static_cast<model::BankAccountRef::BankAccountType>(type));
  }
  return m;
}

TEST(BankView, ConversionAndPrinting) {
  // Account types 2 and -1 are rejected as `InvalidTransaction`. In the last case the first
  // account is valid and the second fails on its marker bits.
  const std::pair<model::Bank, std::string> failures[] = {
      {bank({{kIssuance, 2}}), "InvalidTransaction"},
      {bank({{kIssuance, -1}}), "InvalidTransaction"},
      {bank({{kShort, 2}}), "InvalidAccountId(InvalidLen)"},  // the id is tested first
      {bank({{kIssuance, 0}, {kBadMarker, 0}}), "InvalidAccountId(InvalidSpecialBits)"},
  };
  for (const auto& [m, expected] : failures) EXPECT_EQ(outcome([&] { Bank::try_from(m); }), expected) << expected;
  EXPECT_STREQ(ConversionError::invalid_transaction().what(), "Invalid transaction");

  // Type 0 prints as `CentralBankDigitalCurrency` and type 1 as `DigitalRegulatedMoney`. Each
  // account reference prints its account id under the key `id`.
  Bank b = Bank::try_from(bank({{kIssuance, 0}, {kLeaf, 1}}));
  expect_forms(b, {
                      "{\n"
                      "  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n"
                      "  \"owner\": \"AQID\",\n"
                      "  \"short_name\": \"CB\",\n"
                      "  \"display_name\": \"Central Bank\",\n"
                      "  \"accounts\": [\n"
                      "    {\n"
                      "      \"id\": \"01800002000000000000000000000002\",\n"
                      "      \"account_type\": \"CentralBankDigitalCurrency\"\n"
                      "    },\n"
                      "    {\n"
                      "      \"id\": \"01800002800003000000000400000005\",\n"
                      "      \"account_type\": \"DigitalRegulatedMoney\"\n"
                      "    }\n"
                      "  ]\n"
                      "}\n",
                      "id: 00112233-4455-6677-8899-aabbccddeeff\n"
                      "owner: AQID\n"
                      "short_name: CB\n"
                      "display_name: Central Bank\n"
                      "accounts:\n"
                      "- id: '01800002000000000000000000000002'\n"
                      "  account_type: CentralBankDigitalCurrency\n"
                      "- id: '01800002800003000000000400000005'\n"
                      "  account_type: DigitalRegulatedMoney\n\n",
                      "(\n"
                      "    id: \"00112233-4455-6677-8899-aabbccddeeff\",\n"
                      "    owner: \"AQID\",\n"
                      "    short_name: \"CB\",\n"
                      "    display_name: \"Central Bank\",\n"
                      "    accounts: [(\n"
                      "        id: \"01800002000000000000000000000002\",\n"
                      "        account_type: CentralBankDigitalCurrency,\n"
                      "    ), (\n"
                      "        id: \"01800002800003000000000400000005\",\n"
                      "        account_type: DigitalRegulatedMoney,\n"
                      "    )],\n"
                      ")\n",
                      kSequenceError,
                  });
  expect_forms(std::vector<Bank>{b}, {"", "", "", kSequenceError});
}

// A null `set_target` leaves the `target` message absent, which differs from a present but empty
// target.
tx::Action action_message(std::string_view from, void (*set_target)(tx::Action&)) {
  tx::Action m;
  m.set_tx_id(4);
  m.set_name("pay");
  m.set_context_id(bytes_of("0a"));
  m.set_from_account(bytes_of(from));
  m.set_payload(bytes_of("0102"));
  if (set_target) set_target(m);
  return m;
}

TEST(ActionView, FromActionMessage) {
  auto any = [](tx::Action& m) { m.mutable_target()->mutable_any_account(); };
  auto leaf = [](tx::Action& m) { m.mutable_target()->set_account_id(bytes_of(kLeaf)); };
  auto short_target = [](tx::Action& m) { m.mutable_target()->set_account_id(bytes_of(kShort)); };
  // Creates a target message with neither an account id nor `any_account` chosen.
  auto empty_target = [](tx::Action& m) { m.mutable_target(); };

  Action a = Action::try_from(action_message(kIssuance, any));
  // Member order is tx_id, context_id, name, from_account, target, payload, the same order as the
  // printed forms below.
  EXPECT_EQ(a, (Action{4, {0x0a}, "pay", AccountId::from_str(kIssuance), Target::any(), {1, 2}}));
  EXPECT_EQ(Action::try_from(action_message(kIssuance, leaf)).target, Target::account(AccountId::from_str(kLeaf)));

  // A target with no choice set fails as a missing root account id, while a missing target fails
  // as `InvalidTransaction`.
  const std::pair<tx::Action, std::string> failures[] = {
      {action_message(kIssuance, empty_target), "InvalidAccountId(MissingRoot)"},
      {action_message(kShort, empty_target), "InvalidAccountId(InvalidLen)"},  // `from_account` is read first
      {action_message(kIssuance, short_target), "InvalidAccountId(InvalidLen)"},
      {action_message(kIssuance, nullptr), "InvalidTransaction"},  // no target message at all
  };
  for (const auto& [m, expected] : failures) {
    EXPECT_EQ(outcome([&] { Action::try_from(m); }), expected) << m.ShortDebugString();
  }
  // `ConversionError` built from an `AccountIdError` takes that error's message.
  EXPECT_STREQ(ConversionError(AccountIdError(AccountIdError::Kind::MissingRoot)).what(),
               "missing root account ID/index");
}

// A finalized invoke-action whose target `set_target` fills.
r42::sdk::FinalizedTransaction invocation(std::string_view from, void (*set_target)(tx::InvokeAction&)) {
  // `context_id` and the call's fields come from the request, while `tx_id` comes from the
  // response, so the view needs both.
  r42::sdk::FinalizedTransaction m;
  m.mutable_request()->set_context_id(bytes_of("0a"));
  auto& invoke = *m.mutable_request()->mutable_data()->mutable_invoke_action();
  invoke.set_name("pay");
  invoke.set_from_account(bytes_of(from));
  invoke.set_payload(bytes_of("0102"));
  if (set_target) set_target(invoke);
  m.mutable_response()->set_tx_id(4);
  return m;
}

// Unlike a bare `tx::Action`, an invocation without a target converts to `Target::any()` rather
// than failing.
TEST(ActionView, FromFinalizedTransaction) {
  auto leaf = [](tx::InvokeAction& m) { m.mutable_target()->set_account_id(bytes_of(kLeaf)); };
  auto any = [](tx::InvokeAction& m) { m.mutable_target()->mutable_any_account(); };
  auto bad = [](tx::InvokeAction& m) { m.mutable_target()->set_account_id(bytes_of(kBadDepth)); };

  // The target that the invocation names is kept.
  EXPECT_EQ(Action::try_from(invocation(kIssuance, leaf)),
            (Action{4, {0x0a}, "pay", AccountId::from_str(kIssuance), Target::account(AccountId::from_str(kLeaf)),
                    {1, 2}}));
  EXPECT_EQ(Action::try_from(invocation(kIssuance, any)).target, Target::any());
  EXPECT_EQ(Action::try_from(invocation(kIssuance, nullptr)).target, Target::any());

  // `m` is taken by value, so `ok` stays intact for each case. Captureless lambdas convert to the
  // function-pointer parameter.
  auto drop = [](r42::sdk::FinalizedTransaction m, void (*f)(r42::sdk::FinalizedTransaction&)) {
    f(m);
    return m;
  };
  auto ok = invocation(kIssuance, any);
  // The conversion needs the response, the request and its data, and the data must be an
  // invocation, not a transfer. With both accounts bad, the `from_account` length error wins; with
  // a valid `from`, the target's depth error shows.
  const std::pair<r42::sdk::FinalizedTransaction, std::string> failures[] = {
      {drop(ok, [](auto& m) { m.clear_response(); }), "InvalidTransaction"},
      {drop(ok, [](auto& m) { m.clear_request(); }), "InvalidTransaction"},
      {drop(ok, [](auto& m) { m.mutable_request()->clear_data(); }), "InvalidTransaction"},
      {drop(ok, [](auto& m) { m.mutable_request()->mutable_data()->mutable_transfer(); }), "InvalidTransaction"},
      {invocation(kShort, bad), "InvalidAccountId(InvalidLen)"},
      {invocation(kIssuance, bad), "InvalidAccountId(InvalidDepth)"},
  };
  for (const auto& [m, expected] : failures) {
    EXPECT_EQ(outcome([&] { Action::try_from(m); }), expected) << m.ShortDebugString();
  }
}

TEST(ActionView, Printing) {
  // An empty `context_id` prints as an empty string and an empty payload as `[]`. `Any` prints as
  // a bare variant name in every form.
  Action to_any{4, {}, "pay", AccountId::from_str(kIssuance), Target::any(), {}};
  expect_forms(to_any, {
                           "{\n"
                           "  \"tx_id\": 4,\n"
                           "  \"context_id\": \"\",\n"
                           "  \"name\": \"pay\",\n"
                           "  \"from_account\": \"01800002000000000000000000000002\",\n"
                           "  \"target\": \"Any\",\n"
                           "  \"payload\": []\n"
                           "}\n",
                           "tx_id: 4\n"
                           "context_id: ''\n"
                           "name: pay\n"
                           "from_account: '01800002000000000000000000000002'\n"
                           "target: Any\n"
                           "payload: []\n\n",
                           "(\n"
                           "    tx_id: 4,\n"
                           "    context_id: \"\",\n"
                           "    name: \"pay\",\n"
                           "    from_account: \"01800002000000000000000000000002\",\n"
                           "    target: Any,\n"
                           "    payload: [],\n"
                           ")\n",
                           kSequenceError,
                       });
  Action to_account{4, {0x0a, 0xff}, "pay", AccountId::from_str(kIssuance),
                    Target::account(AccountId::from_str(kRootLeaf)), {1, 255}};
  // `context_id` prints as hex while `payload` prints as a list of numbers. The account target is
  // tagged differently per form: an `Account` key in JSON, `!Account` in YAML, `Account(...)` in
  // the parenthesised form.
  expect_forms(to_account, {
                               "{\n"
                               "  \"tx_id\": 4,\n"
                               "  \"context_id\": \"0aff\",\n"
                               "  \"name\": \"pay\",\n"
                               "  \"from_account\": \"01800002000000000000000000000002\",\n"
                               "  \"target\": {\n"
                               "    \"Account\": \"07000000000900000000000000000001\"\n"
                               "  },\n"
                               "  \"payload\": [\n"
                               "    1,\n"
                               "    255\n"
                               "  ]\n"
                               "}\n",
                               "tx_id: 4\n"
                               "context_id: 0aff\n"
                               "name: pay\n"
                               "from_account: '01800002000000000000000000000002'\n"
                               "target: !Account '07000000000900000000000000000001'\n"
                               "payload:\n"
                               "- 1\n"
                               "- 255\n\n",
                               "(\n"
                               "    tx_id: 4,\n"
                               "    context_id: \"0aff\",\n"
                               "    name: \"pay\",\n"
                               "    from_account: \"01800002000000000000000000000002\",\n"
                               "    target: Account(\"07000000000900000000000000000001\"),\n"
                               "    payload: [1, 255],\n"
                               ")\n",
                               kSequenceError,
                           });
  // CSV writes only the header here, because the `payload` list stops the row.
  EXPECT_EQ(output::testing::print_to_string(to_account, output::Format::Csv).out,
            "tx_id,context_id,name,from_account,target,payload");
}

// The subjects are kept as raw byte strings, unlike the id and role id, which `try_from` turns
// into resource ids.
r42::sdk::RoleBinding role_binding(std::vector<std::string> subjects) {
  r42::sdk::RoleBinding m;
  m.set_id(bytes_of(kUuidHex));
  m.set_owner(bytes_of("0102"));
  m.set_name("admins");
  m.set_role(bytes_of("0a0b"));
  for (auto& s : subjects) m.add_subjects(bytes_of(s));
  auto& e = *m.add_expressions();
  e.set_collection("banks");
  e.set_expression("true");
  m.set_is_universal(true);
  return m;
}

TEST(RoleBindingView, ConversionAndPrinting) {
  RoleBinding binding = RoleBinding::try_from(role_binding({"0102", "ff"}));
  EXPECT_EQ(binding.role_id.to_string(), "0a0b");
  // Raw subject bytes print as number arrays in JSON and as "AQI=" and "/w==" in the parenthesised
  // form. YAML refuses them outright with the bytes error.
  expect_forms(binding, {
                            "{\n"
                            "  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n"
                            "  \"owner\": \"AQI=\",\n"
                            "  \"name\": \"admins\",\n"
                            "  \"role_id\": \"0a0b\",\n"
                            "  \"subjects\": [\n"
                            "    [\n"
                            "      1,\n"
                            "      2\n"
                            "    ],\n"
                            "    [\n"
                            "      255\n"
                            "    ]\n"
                            "  ],\n"
                            "  \"expressions\": [\n"
                            "    {\n"
                            "      \"collection\": \"banks\",\n"
                            "      \"expression\": \"true\"\n"
                            "    }\n"
                            "  ],\n"
                            "  \"is_universal\": true\n"
                            "}\n",
                            "error: serialization and deserialization of bytes in YAML is not implemented",
                            "(\n"
                            "    id: \"00112233-4455-6677-8899-aabbccddeeff\",\n"
                            "    owner: \"AQI=\",\n"
                            "    name: \"admins\",\n"
                            "    role_id: \"0a0b\",\n"
                            "    subjects: [\"AQI=\", \"/w==\"],\n"
                            "    expressions: [(\n"
                            "        collection: \"banks\",\n"
                            "        expression: \"true\",\n"
                            "    )],\n"
                            "    is_universal: true,\n"
                            ")\n",
                            kSequenceError,
                        });
  // With no subjects, YAML succeeds. The string "true" is quoted there so it is not read back as a
  // boolean.
  expect_forms(RoleBinding::try_from(role_binding({})),
               {"", 
                "id: 00112233-4455-6677-8899-aabbccddeeff\n"
                "owner: AQI=\n"
                "name: admins\n"
                "role_id: 0a0b\n"
                "subjects: []\n"
                "expressions:\n"
                "- collection: banks\n"
                "  expression: 'true'\n"
                "is_universal: true\n\n",
                "", kSequenceError});
}

TEST(RoleView, ConversionAndDebugForm) {
  r42::sdk::Role m;
  m.set_id(bytes_of("0a"));
  m.set_owner(bytes_of("0102"));
  m.set_name("admin");
  auto& rule = *m.add_rules();
  rule.set_collection("banks");
  rule.add_verbs(r42::sdk::Rule::READ);
  Role role = Role::try_from(m);
  ASSERT_EQ(role.rules.size(), 1u);
  EXPECT_EQ(role.rules[0].collection(), "banks");
  // The one-byte id 0x0a shows as `Hex(b"\n")`, and the owner as `PublicKey([1, 2])`. Rule fields
  // left unset appear as empty lists.
  EXPECT_EQ(role.debug().compact(),
            "Role { id: Hex(b\"\\n\"), owner: PublicKey([1, 2]), name: \"admin\", rules: [Rule { collection: "
            "\"banks\", instance_keys: [], verbs: [Read], excluded_instance_keys: [] }] }");
}

// Only the data's payload varies between cases. The response always exists with tx_id 5 unless a
// case clears it.
r42::sdk::FinalizedTransaction finalized_of(void (*set)(tx::TransactionData&)) {
  r42::sdk::FinalizedTransaction m;
  m.mutable_request()->set_context_id(bytes_of("0a"));
  set(*m.mutable_request()->mutable_data());
  m.mutable_response()->set_tx_id(5);
  return m;
}

TEST(TransactionView, SortsByKind) {
  using Kind = Transaction::Kind;
  auto commit = finalized_of([](auto& d) { d.mutable_commit_transfer(); });
  commit.mutable_response()->mutable_transfer_committed();
  auto documents = finalized_of([](auto& d) { d.mutable_document_operations(); });
  documents.clear_response();
  auto freeze = finalized_of([](auto& d) { d.mutable_set_freeze_state()->set_account_id(bytes_of(kIssuance)); });
  auto invoke = finalized_of([](auto& d) { d.mutable_invoke_action()->set_from_account(bytes_of(kIssuance)); });

  // Transfer, initiate and commit all map to `Kind::Transfer`. A commit whose response says
  // `transfer_committed` yields status `Accepted`.
  const std::pair<r42::sdk::FinalizedTransaction, Kind> kinds[] = {
      {finalized_of([](auto& d) { d.mutable_transfer(); }), Kind::Transfer},
      {finalized_of([](auto& d) { d.mutable_initiate_transfer(); }), Kind::Transfer},
      {commit, Kind::Transfer},
      {freeze, Kind::AccountUpdate},
      {documents, Kind::DocumentOperations},  // needs no response
      {invoke, Kind::Action},
  };
  for (const auto& [m, kind] : kinds) EXPECT_EQ(Transaction::try_from(m).kind(), kind) << m.ShortDebugString();
  EXPECT_EQ(Transaction::try_from(commit).transfer()->status, TransferStatus::Accepted);
  EXPECT_EQ(Transaction::try_from(invoke).action()->from_account, AccountId::from_str(kIssuance));

  auto drop = [](r42::sdk::FinalizedTransaction m, void (*f)(r42::sdk::FinalizedTransaction&)) {
    f(m);
    return m;
  };
  // Token creation and redemption are not mapped to any kind. Document operations still need the
  // request and a data case to be set. Freeze and invoke need a response, and a freeze on a short
  // account fails on the id's length.
  const std::pair<r42::sdk::FinalizedTransaction, std::string> failures[] = {
      {finalized_of([](auto& d) { d.mutable_create_token(); }), "InvalidTransaction"},
      {finalized_of([](auto& d) { d.mutable_redeem_token(); }), "InvalidTransaction"},
      {drop(documents, [](auto& m) { m.clear_request(); }), "InvalidTransaction"},
      {drop(documents, [](auto& m) { m.mutable_request()->clear_data(); }), "InvalidTransaction"},
      {drop(documents, [](auto& m) { m.mutable_request()->mutable_data()->Clear(); }), "InvalidTransaction"},
      {drop(freeze, [](auto& m) { m.clear_response(); }), "InvalidTransaction"},
      {drop(invoke, [](auto& m) { m.clear_response(); }), "InvalidTransaction"},
      {finalized_of([](auto& d) { d.mutable_set_freeze_state()->set_account_id(bytes_of(kShort)); }),
       "InvalidAccountId(InvalidLen)"},
  };
  for (const auto& [m, expected] : failures) {
    EXPECT_EQ(outcome([&] { Transaction::try_from(m); }), expected) << m.ShortDebugString();
  }
}

TEST(TransactionView, Printing) {
  // A document-operations transaction has no payload and prints as its bare name. CSV yields
  // nothing for it.
  Transaction documents = Transaction::document_operations();
  Transaction action(Action{1, {0x0a}, "pay", AccountId::from_str(kIssuance), Target::any(), {1, 2}});
  Transaction initiate(Transaction::Kind::InitiateTransfer,
                       Transfer{2, {}, SystemTime{3, 4000}, {}, true, TransferStatus::Pending});
  expect_forms(documents, {"\"DocumentOperations\"\n", "DocumentOperations\n\n", "DocumentOperations\n", ""});
  // JSON and YAML tag the `Action` variant by name. The CSV case writes no header.
  expect_forms(std::vector<Transaction>{documents, action},
               {"[\n"
                "  \"DocumentOperations\",\n"
                "  {\n"
                "    \"Action\": {\n"
                "      \"tx_id\": 1,\n"
                "      \"context_id\": \"0a\",\n"
                "      \"name\": \"pay\",\n"
                "      \"from_account\": \"01800002000000000000000000000002\",\n"
                "      \"target\": \"Any\",\n"
                "      \"payload\": [\n"
                "        1,\n"
                "        2\n"
                "      ]\n"
                "    }\n"
                "  }\n"
                "]\n",
                "- DocumentOperations\n"
                "- !Action\n"
                "  tx_id: 1\n"
                "  context_id: 0a\n"
                "  name: pay\n"
                "  from_account: '01800002000000000000000000000002'\n"
                "  target: Any\n"
                "  payload:\n"
                "  - 1\n"
                "  - 2\n\n",
                "[DocumentOperations, Action((\n"
                "    tx_id: 1,\n"
                "    context_id: \"0a\",\n"
                "    name: \"pay\",\n"
                "    from_account: \"01800002000000000000000000000002\",\n"
                "    target: Any,\n"
                "    payload: [1, 2],\n"
                "))]\n",
                // No header: the elements are enumeration values; every value goes into one record.
                "DocumentOperations,1,0a,pay,01800002000000000000000000000002,Any,1,2\n\n"});
  // The kind given to the constructor names the printed variant. `SystemTime{3, 4000}` prints as
  // seconds 3 and nanoseconds 4000, and the empty steps list prints as `[]`.
  EXPECT_EQ(output::testing::print_to_string(initiate, output::Format::Raw).out,
            "InitiateTransfer((\n    tx_id: 2,\n    context_id: \"\",\n    timestamp: (\n        secs_since_epoch: 3,\n"
            "        nanos_since_epoch: 4000,\n    ),\n    steps: [],\n    success: true,\n    status: Pending,\n))\n");

  // Groups of transactions: nested lists, and one CSV record for all of them.
  Transaction to_account(Action{1, {}, "x", AccountId::from_str(kIssuance), Target::account(AccountId::from_str(kLeaf)), {}});
  // In CSV all groups flatten into one record: the account target prints as its plain id, and the
  // transfer gives "2,,3,4000,true,Pending" because the empty `context_id` and `steps` add only
  // empty or no fields.
  std::vector<std::vector<Transaction>> groups{{documents}, {to_account, initiate}};
  expect_forms(groups, {"", "", "",
                        "DocumentOperations,1,,x,01800002000000000000000000000002,01800002800003000000000400000005,"
                        "2,,3,4000,true,Pending\n\n"});
  // Only the first 27 characters are compared, enough to show one list nested inside another.
  EXPECT_EQ(output::testing::print_to_string(groups, output::Format::Raw).out.substr(0, 27),
            "[[DocumentOperations], [Act");

  // `NewAccount` is a struct-style variant, and CSV cannot write that kind of value.
  Transaction update(AccountUpdate{1, {}, true, SystemTime{}, AccountUpdateType::NewAccount{}});
  expect_forms(std::vector<Transaction>{documents, update},
               {"", "", "", "error: CSV write error: serializing enum struct variants is not supported"});
  // The compact debug form wraps the action in its `Action(...)` variant name, and shows
  // `context_id` as the string "0a".
  EXPECT_EQ(debug_form(action).compact(),
            "Action(Action { tx_id: 1, context_id: \"0a\", name: \"pay\", from_account: "
            "\"01800002000000000000000000000002\", target: Any, payload: [1, 2] })");
}

}  // namespace
}  // namespace r42::sdk::types
