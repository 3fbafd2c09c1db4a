// Account views: conversions with their failure order, and their printed forms.
#include <gtest/gtest.h>

#include "r42/sdk/types/account.hpp"
#include "r42/sdk/types/debug_form.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "types_test_util.hpp"

namespace r42::sdk::types {
namespace {

using namespace testing;
namespace tx = r42::sdk::transaction;

// The description set here is not kept by the Account view.
tx::IndexedAccount indexed(std::string_view id, bool with_instrument = true) {
  tx::IndexedAccount m;
  m.set_id(bytes_of(id));
  m.set_balance(5);
  m.set_balance_limit(1000);
  if (with_instrument) {
    m.mutable_instrument()->set_code("USD");
    m.mutable_instrument()->set_decimal_places(2);
    m.mutable_instrument()->set_description("dropped");
  }
  return m;
}

TEST(AccountView, ConvertsIndexedAccount) {
  // Account's fields are, in order, id, balance, frozen, code, decimals, balance_limit and
  // issuance; issuance stays nullopt while the message has no issuance part.
  auto m = indexed(kIssuance);
  m.set_frozen(true);
  Account plain = Account::try_from(m);
  EXPECT_EQ(plain, (Account{AccountId::from_str(kIssuance), 5, true, "USD", 2, 1000, std::nullopt}));

  // The issued balance and the non-leaf and leaf child counts become the three Issuance fields in
  // that order.
  m.mutable_issuance()->set_issued_balance(10);
  m.mutable_issuance()->set_non_leaf_children(2);
  m.mutable_issuance()->set_leaf_children(3);
  EXPECT_EQ(Account::try_from(m).issuance, (Issuance{10, 2, 3}));
}

TEST(AccountView, FailureOrder) {
  // An empty id fails as InvalidLen like a short one; each id fault comes out as InvalidAccountId
  // wrapping the AccountIdError kind.
  const std::pair<tx::IndexedAccount, std::string> cases[] = {
      {indexed(kShort, false), "InvalidTransaction"},  // the instrument is tested first
      {indexed(kShort), "InvalidAccountId(InvalidLen)"},
      {indexed("", true), "InvalidAccountId(InvalidLen)"},
      {indexed(kBadDepth), "InvalidAccountId(InvalidDepth)"},
      {indexed(kBadMarker), "InvalidAccountId(InvalidSpecialBits)"},
  };
  for (const auto& [m, expected] : cases) {
    EXPECT_EQ(outcome([&] { Account::try_from(m); }), expected) << expected;
  }
}

TEST(AccountView, PrintsInEveryFormat) {
  // expect_forms takes four expected texts in order: JSON, YAML, a parenthesized form, and CSV.
  // With no issuance, JSON and YAML print null, the third form None, and CSV an empty last field.
  Account account{AccountId::from_str(kRootLeaf), 5, false, "USD", 2, 0, std::nullopt};
  expect_forms(account, {
                            "{\n"
                            "  \"id\": \"07000000000900000000000000000001\",\n"
                            "  \"balance\": 5,\n"
                            "  \"frozen\": false,\n"
                            "  \"code\": \"USD\",\n"
                            "  \"decimals\": 2,\n"
                            "  \"balance_limit\": 0,\n"
                            "  \"issuance\": null\n"
                            "}\n",
                            "id: '07000000000900000000000000000001'\n"
                            "balance: 5\n"
                            "frozen: false\n"
                            "code: USD\n"
                            "decimals: 2\n"
                            "balance_limit: 0\n"
                            "issuance: null\n\n",
                            "(\n"
                            "    id: \"07000000000900000000000000000001\",\n"
                            "    balance: 5,\n"
                            "    frozen: false,\n"
                            "    code: \"USD\",\n"
                            "    decimals: 2,\n"
                            "    balance_limit: 0,\n"
                            "    issuance: None,\n"
                            ")\n",
                            "id,balance,frozen,code,decimals,balance_limit,issuance\n"
                            "07000000000900000000000000000001,5,false,USD,2,0,\n\n",
                        });

  // With an issuance, CSV flattens the nested struct into three more fields, nine against the
  // seven header columns, so that form becomes an error text. The other forms nest the struct, the
  // third inside Some(...).
  account.issuance = Issuance{10, 2, 3};
  expect_forms(account, {
                            "{\n"
                            "  \"id\": \"07000000000900000000000000000001\",\n"
                            "  \"balance\": 5,\n"
                            "  \"frozen\": false,\n"
                            "  \"code\": \"USD\",\n"
                            "  \"decimals\": 2,\n"
                            "  \"balance_limit\": 0,\n"
                            "  \"issuance\": {\n"
                            "    \"balance\": 10,\n"
                            "    \"issuance_accounts\": 2,\n"
                            "    \"holding_accounts\": 3\n"
                            "  }\n"
                            "}\n",
                            "id: '07000000000900000000000000000001'\n"
                            "balance: 5\n"
                            "frozen: false\n"
                            "code: USD\n"
                            "decimals: 2\n"
                            "balance_limit: 0\n"
                            "issuance:\n"
                            "  balance: 10\n"
                            "  issuance_accounts: 2\n"
                            "  holding_accounts: 3\n\n",
                            "(\n"
                            "    id: \"07000000000900000000000000000001\",\n"
                            "    balance: 5,\n"
                            "    frozen: false,\n"
                            "    code: \"USD\",\n"
                            "    decimals: 2,\n"
                            "    balance_limit: 0,\n"
                            "    issuance: Some((\n"
                            "        balance: 10,\n"
                            "        issuance_accounts: 2,\n"
                            "        holding_accounts: 3,\n"
                            "    )),\n"
                            ")\n",
                            "error: CSV error: found record with 9 fields, but the previous record has 7 fields",
                        });
  // The header line is out before the record is refused.
  auto csv = output::testing::print_to_string(account, output::Format::Csv);
  // The header line and the nine values of the refused record are in the output, with no line end
  // after the record.
  EXPECT_EQ(csv.out, "id,balance,frozen,code,decimals,balance_limit,issuance\n"
                     "07000000000900000000000000000001,5,false,USD,2,0,10,2,3");
}

TEST(AccountInfoView, ParentIdRules) {
  // Builds an AccountInfo message from an account id and a parent id given to bytes_of; the other
  // fields are fixed.
  auto info = [](std::string_view id, std::string_view parent) {
    r42::sdk::model::AccountInfo m;
    m.set_account_id(bytes_of(id));
    m.set_parent_account_id(bytes_of(parent));
    m.set_public_name("Alice");
    m.set_profile_image_url("img");
    m.set_code("EUR");
    m.set_decimal_places(2);
    return m;
  };
  // An empty parent id makes the parent the account itself, so both id fields hold kLeaf.
  auto own = AccountInfo::try_from(info(kLeaf, ""));
  EXPECT_EQ(own, (AccountInfo{AccountId::from_str(kLeaf), AccountId::from_str(kLeaf), "Alice", "img", "EUR", 2}));
  EXPECT_EQ(AccountInfo::try_from(info(kLeaf, kIssuance)).parent_account_id, AccountId::from_str(kIssuance));
  // AccountInfo's debug form prints both ids as chain text, while Account's debug form prints its
  // id as quoted hex.
  EXPECT_EQ(own.debug().compact(),
            "AccountInfo { account_id: [1, 2, 3; 4], parent_account_id: [1, 2, 3; 4], public_name: \"Alice\", "
            "profile_image_url: \"img\", code: \"EUR\", decimal_places: 2 }");

  EXPECT_EQ(outcome([&] { AccountInfo::try_from(info(kLeaf, kShort)); }), "InvalidAccountId(InvalidLen)");
  EXPECT_EQ(outcome([&] { AccountInfo::try_from(info(kLeaf, kBadMarker)); }), "InvalidAccountId(InvalidSpecialBits)");
  // With both ids bad, the account id's InvalidDepth is reported rather than the parent's
  // InvalidLen, so the account id is checked first.
  EXPECT_EQ(outcome([&] { AccountInfo::try_from(info(kBadDepth, kShort)); }), "InvalidAccountId(InvalidDepth)");
}

// A finalized transaction whose data `set` fills; the response names `created` and carries an
// error when `failed`.
template <typename Set>
r42::sdk::FinalizedTransaction finalized(Set&& set, std::string_view created = "", bool failed = false) {
  // The context id bytes become context_id {0x0a, 0xff}. The timestamp is in microseconds, so
  // 1700000000123456 becomes 1700000000 seconds and 123456000 nanoseconds.
  r42::sdk::FinalizedTransaction m;
  m.mutable_request()->set_context_id(bytes_of("0aff"));
  set(*m.mutable_request()->mutable_data());
  auto& response = *m.mutable_response();
  response.set_tx_id(7);
  response.set_timestamp(1700000000123456);
  response.set_account_created(bytes_of(created));
  // An error in the response makes the update's success false.
  if (failed) response.mutable_error()->set_message("no");
  return m;
}

TEST(AccountUpdateView, ConvertsEachAccountWrite) {
  using U = AccountUpdateType;
  const AccountId issuance = AccountId::from_str(kIssuance);
  auto create = [](tx::TransactionData& d) { d.mutable_create_ledger_account(); };
  struct Case {
    std::string name;
    r42::sdk::FinalizedTransaction message;
    U::Value expected;
  };
  // A created account's id comes from response.account_created; an empty or unparsable id gives
  // NewAccount with no id rather than an error.
  const Case cases[] = {
      {"created id", finalized(create, kIssuance), U::NewAccount{issuance}},
      {"no created id", finalized(create, ""), U::NewAccount{}},
      {"created id that is no id", finalized(create, kBadMarker), U::NewAccount{}},
      {"freeze", finalized([](auto& d) {
         d.mutable_set_freeze_state()->set_account_id(bytes_of(kIssuance));
         d.mutable_set_freeze_state()->set_frozen(true);
       }),
       U::SetFrozen{issuance, true}},
      {"instrument", finalized([](auto& d) {
         auto& m = *d.mutable_set_instrument();
         m.set_account_id(bytes_of(kIssuance));
         m.set_code("USD");
         m.set_decimal_places(2);
         // The description is not carried into SetInstrument.
         m.set_description("dropped");
       }),
       U::SetInstrument{issuance, "USD", 2}},
      {"balance limit", finalized([](auto& d) {
         d.mutable_set_balance_limit()->set_account_id(bytes_of(kIssuance));
         d.mutable_set_balance_limit()->set_balance_limit(9);
       }),
       U::SetBalanceLimit{issuance, 9}},
  };
  // Every case shares the frame that finalized fills in, so tx_id, context_id, success and
  // timestamp are checked for each kind of write.
  for (const auto& c : cases) {
    auto update = AccountUpdate::try_from(c.message);
    EXPECT_EQ(update.update_type.value(), c.expected) << c.name;
    EXPECT_EQ(update.tx_id, 7u);
    EXPECT_EQ(update.context_id, (std::vector<std::uint8_t>{0x0a, 0xff}));
    EXPECT_TRUE(update.success);
    EXPECT_EQ(update.timestamp, (SystemTime{1700000000, 123456000}));
  }
  EXPECT_FALSE(AccountUpdate::try_from(finalized(create, "", true)).success);
}

TEST(AccountUpdateView, Failures) {
  auto transfer = [](tx::TransactionData& d) { d.mutable_transfer(); };
  auto freeze_of = [](std::string_view id) {
    return [id](tx::TransactionData& d) { d.mutable_set_freeze_state()->set_account_id(bytes_of(id)); };
  };
  // Takes the message by value, so each case removes a part from its own copy and freeze stays
  // whole for the batch below.
  auto without = [](r42::sdk::FinalizedTransaction m, void (*drop)(r42::sdk::FinalizedTransaction&)) {
    drop(m);
    return m;
  };
  auto freeze = finalized(freeze_of(kIssuance));
  // Transfers and action invocations are not account writes and fail as InvalidTransaction. So do
  // messages that lack a response, request or data, and messages whose data has no operation set.
  // Bad ids in a freeze map to the wrapped AccountIdError kinds.
  const std::pair<std::string, r42::sdk::FinalizedTransaction> cases[] = {
      {"InvalidTransaction", finalized(transfer)},
      {"InvalidTransaction", finalized([](auto& d) { d.mutable_invoke_action(); })},
      {"InvalidTransaction", without(freeze, [](auto& m) { m.clear_response(); })},
      {"InvalidTransaction", without(freeze, [](auto& m) { m.clear_request(); })},
      {"InvalidTransaction", without(freeze, [](auto& m) { m.mutable_request()->clear_data(); })},
      {"InvalidTransaction", without(freeze, [](auto& m) { m.mutable_request()->mutable_data()->Clear(); })},
      {"InvalidAccountId(InvalidLen)", finalized(freeze_of(kShort))},
      {"InvalidAccountId(InvalidDepth)", finalized(freeze_of(kBadDepth))},
      {"InvalidAccountId(InvalidSpecialBits)", finalized(freeze_of(kBadMarker))},
  };
  for (const auto& [expected, m] : cases) {
    // ShortDebugString names the failing message, since several cases expect the same text.
    EXPECT_EQ(outcome([&] { AccountUpdate::try_from(m); }), expected) << m.ShortDebugString();
  }

  // One transfer in an observed batch fails the whole batch.
  std::vector<r42::sdk::FinalizedTransaction> batch = {freeze, finalized(transfer), freeze};
  // try_from_all reports the error instead of skipping the bad message.
  EXPECT_EQ(outcome([&] { try_from_all<AccountUpdate>(batch); }), "InvalidTransaction");
  batch.erase(batch.begin() + 1);
  // With the transfer removed, both freezes convert.
  EXPECT_EQ(try_from_all<AccountUpdate>(batch).size(), 2u);
}

TEST(AccountUpdateView, PrintsInEveryFormat) {
  // SystemTime::from_micros splits the microseconds the same way as the message conversion.
  AccountUpdate frozen{7, {0x0a, 0xff}, true, SystemTime::from_micros(1700000000123456),
                       AccountUpdateType::SetFrozen{AccountId::from_str(kIssuance), true}};
  // context_id prints as lowercase hex text. The variant is keyed by its name in JSON, tagged
  // !SetFrozen in YAML and written as SetFrozen(...) in the third form. The CSV writer cannot put
  // the SystemTime struct into its headers, so that form is an error text.
  expect_forms(frozen, {
                           "{\n"
                           "  \"tx_id\": 7,\n"
                           "  \"context_id\": \"0aff\",\n"
                           "  \"success\": true,\n"
                           "  \"timestamp\": {\n"
                           "    \"secs_since_epoch\": 1700000000,\n"
                           "    \"nanos_since_epoch\": 123456000\n"
                           "  },\n"
                           "  \"update_type\": {\n"
                           "    \"SetFrozen\": {\n"
                           "      \"account_id\": \"01800002000000000000000000000002\",\n"
                           "      \"is_frozen\": true\n"
                           "    }\n"
                           "  }\n"
                           "}\n",
                           "tx_id: 7\n"
                           "context_id: 0aff\n"
                           "success: true\n"
                           "timestamp:\n"
                           "  secs_since_epoch: 1700000000\n"
                           "  nanos_since_epoch: 123456000\n"
                           "update_type: !SetFrozen\n"
                           "  account_id: '01800002000000000000000000000002'\n"
                           "  is_frozen: true\n\n",
                           "(\n"
                           "    tx_id: 7,\n"
                           "    context_id: \"0aff\",\n"
                           "    success: true,\n"
                           "    timestamp: (\n"
                           "        secs_since_epoch: 1700000000,\n"
                           "        nanos_since_epoch: 123456000,\n"
                           "    ),\n"
                           "    update_type: SetFrozen(\n"
                           "        account_id: \"01800002000000000000000000000002\",\n"
                           "        is_frozen: true,\n"
                           "    ),\n"
                           ")\n",
                           "error: CSV write error: cannot serialize SystemTime container inside struct when "
                           "writing headers from structs",
                       });

  // The other variants, as the value of `update_type`.
  struct Case {
    AccountUpdateType type;
    std::string json, yaml, raw;
  };
  const AccountId leaf = AccountId::from_str(kLeaf);
  // NewAccount without an id prints null in JSON and YAML and None in the third form. With an id,
  // the hex is wrapped in Some(...) in the third form. The other variants name their fields limit,
  // code and decimals.
  const Case cases[] = {
      {AccountUpdateType::NewAccount{},
       "{\n    \"NewAccount\": {\n      \"account_id\": null\n    }\n  }",
       "!NewAccount\n  account_id: null",
       "NewAccount(\n        account_id: None,\n    )"},
      {AccountUpdateType::NewAccount{leaf},
       "{\n    \"NewAccount\": {\n      \"account_id\": \"01800002800003000000000400000005\"\n    }\n  }",
       "!NewAccount\n  account_id: '01800002800003000000000400000005'",
       "NewAccount(\n        account_id: Some(\"01800002800003000000000400000005\"),\n    )"},
      {AccountUpdateType::SetBalanceLimit{leaf, 9},
       "{\n    \"SetBalanceLimit\": {\n      \"account_id\": \"01800002800003000000000400000005\",\n"
       "      \"limit\": 9\n    }\n  }",
       "!SetBalanceLimit\n  account_id: '01800002800003000000000400000005'\n  limit: 9",
       "SetBalanceLimit(\n        account_id: \"01800002800003000000000400000005\",\n        limit: 9,\n    )"},
      {AccountUpdateType::SetInstrument{leaf, "USD", 2},
       "{\n    \"SetInstrument\": {\n      \"account_id\": \"01800002800003000000000400000005\",\n"
       "      \"code\": \"USD\",\n      \"decimals\": 2\n    }\n  }",
       "!SetInstrument\n  account_id: '01800002800003000000000400000005'\n  code: USD\n  decimals: 2",
       "SetInstrument(\n        account_id: \"01800002800003000000000400000005\",\n        code: \"USD\",\n"
       "        decimals: 2,\n    )"},
  };
  for (const auto& c : cases) {
    // Each case sets only update_type, inside an update with tx_id 1, an empty context_id, success
    // false and a zero timestamp, whose texts are the shared heads below.
    AccountUpdate update{1, {}, false, SystemTime{}, c.type};
    const std::string head_json =
        "{\n  \"tx_id\": 1,\n  \"context_id\": \"\",\n  \"success\": false,\n  \"timestamp\": {\n"
        "    \"secs_since_epoch\": 0,\n    \"nanos_since_epoch\": 0\n  },\n  \"update_type\": ";
    const std::string head_yaml =
        "tx_id: 1\ncontext_id: ''\nsuccess: false\ntimestamp:\n  secs_since_epoch: 0\n  nanos_since_epoch: 0\n"
        "update_type: ";
    const std::string head_raw =
        "(\n    tx_id: 1,\n    context_id: \"\",\n    success: false,\n    timestamp: (\n"
        "        secs_since_epoch: 0,\n        nanos_since_epoch: 0,\n    ),\n    update_type: ";
    // Each variant text carries the indentation it has inside the frame, and each form closes the
    // frame after it.
    expect_forms(update, {head_json + c.json + "\n}\n", head_yaml + c.yaml + "\n\n", head_raw + c.raw + ",\n)\n", ""});
  }
}

TEST(AccountViews, DebugFormsFollowTheFieldList) {
  Account account{AccountId::from_str(kRootLeaf), 5, false, "USD", 2, 0, Issuance{1, 2, 3}};
  // The compact debug form lists fields in declaration order, with the id as quoted hex and
  // issuance as Some(Issuance { ... }).
  EXPECT_EQ(debug_form(account).compact(),
            "Account { id: \"07000000000900000000000000000001\", balance: 5, frozen: false, code: \"USD\", "
            "decimals: 2, balance_limit: 0, issuance: Some(Issuance { balance: 1, issuance_accounts: 2, "
            "holding_accounts: 3 }) }");
  AccountUpdate update{7, {0x0a}, true, SystemTime{1, 2000}, AccountUpdateType::NewAccount{}};
  // The timestamp prints its seconds and nanoseconds as given, context_id as hex, and the empty
  // NewAccount as account_id: None.
  EXPECT_EQ(debug_form(update).compact(),
            "AccountUpdate { tx_id: 7, context_id: \"0a\", success: true, timestamp: SystemTime { "
            "secs_since_epoch: 1, nanos_since_epoch: 2000 }, update_type: NewAccount { account_id: None } }");
}

}  // namespace
}  // namespace r42::sdk::types

namespace r42::sdk::types {
namespace {

TEST(ConversionError, TextsAndDebugForms) {
  using K = AccountIdError::Kind;
  // A ConversionError is built either by invalid_transaction() or from an AccountIdError. In the
  // second case what() passes on that error's message, and the debug form wraps its Kind's name in
  // InvalidAccountId(...).
  const std::tuple<ConversionError, std::string, std::string> cases[] = {
      {ConversionError::invalid_transaction(), "Invalid transaction", "InvalidTransaction"},
      {AccountIdError(K::InvalidLen), "invalid length for raw ID byte slice", "InvalidAccountId(InvalidLen)"},
      {AccountIdError(K::InvalidDepth), "maximum account ID depth exceeded", "InvalidAccountId(InvalidDepth)"},
      {AccountIdError(K::InvalidSpecialBits), "raw account ID value has invalid special bit values",
       "InvalidAccountId(InvalidSpecialBits)"},
      {AccountIdError(K::MissingRoot), "missing root account ID/index", "InvalidAccountId(MissingRoot)"},
  };
  for (const auto& [error, text, debug] : cases) {
    EXPECT_EQ(error.what(), text);
    EXPECT_EQ(error.debug().compact(), debug);
    // substr(17, size - 18) removes the 17 characters of "InvalidAccountId(" and the closing
    // parenthesis: "InvalidAccountId(InvalidLen)" has 28 characters, so substr(17, 10) gives
    // "InvalidLen". The pretty form puts that name on its own indented line with a trailing comma.
    EXPECT_EQ(error.debug().pretty(), debug == "InvalidTransaction"
                                          ? debug
                                          : "InvalidAccountId(\n    " + debug.substr(17, debug.size() - 18) + ",\n)");
  }
  // account_id_error returns the wrapped AccountIdError, and nullopt for an invalid transaction.
  EXPECT_EQ(ConversionError::invalid_transaction().account_id_error(), std::nullopt);
  EXPECT_EQ(ConversionError(AccountIdError(K::InvalidLen)).account_id_error(), AccountIdError(K::InvalidLen));
}

}  // namespace
}  // namespace r42::sdk::types
