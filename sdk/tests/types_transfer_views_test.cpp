// Transfer views: conversions with their failure order, step metadata texts, and printed forms.
#include <gtest/gtest.h>

#include "r42/protos/metadata.hpp"
#include "r42/sdk/types/debug_form.hpp"
#include "r42/sdk/types/enhanced_transfer.hpp"
#include "r42/sdk/types/transfer.hpp"
#include "sdk/api.pb.h"
#include "sdk/metadata.pb.h"
#include "types_test_util.hpp"

namespace r42::sdk::types {
namespace {

using namespace testing;
namespace tx = r42::sdk::transaction;
namespace md = r42::sdk::metadata;

// Both ids are given in hex and stored as raw bytes; the amount defaults to 10 so later checks can
// compare against it.
void fill_step(tx::TransferStep& step, std::string_view from, std::string_view to, std::uint64_t amount = 10) {
  step.set_from_account_id(bytes_of(from));
  step.set_to_account_id(bytes_of(to));
  step.set_amount(amount);
}

// The state is cast from a plain int so that values outside the enum, such as 4 and -1, can be
// built. The microsecond timestamp 1700000000123456 is later expected as 1700000000 s plus 123456
// µs = 123456000 ns.
tx::FinalizedTransfer finalized_transfer(int state, std::string_view from = kIssuance, std::string_view to = kLeaf) {
  tx::FinalizedTransfer m;
  m.set_tx_id(3);
  m.set_context_id(bytes_of("0aff"));
  m.set_timestamp(1700000000123456);
  m.set_state(static_cast<tx::FinalizedTransfer::TransferState>(state));
  fill_step(*m.add_transfer_steps(), from, to);
  return m;
}

// States 0 to 3 map to the four status names in order.
TEST(TransferView, StatusFromStateAfterTheSteps) {
  const std::pair<int, std::string> states[] = {{0, "Accepted"}, {1, "Rejected"}, {2, "Pending"}, {3, "Expired"}};
  for (const auto& [state, name] : states) {
    EXPECT_EQ(to_string(Transfer::try_from(finalized_transfer(state)).status), name);
  }
  // Any state outside 0 to 3, above or below, is a conversion error.
  EXPECT_EQ(outcome([] { Transfer::try_from(finalized_transfer(4)); }), "InvalidTransaction");
  EXPECT_EQ(outcome([] { Transfer::try_from(finalized_transfer(-1)); }), "InvalidTransaction");
  // A bad account id wins over a bad state; a bad `from` over a bad `to`.
  EXPECT_EQ(outcome([] { Transfer::try_from(finalized_transfer(4, kShort)); }), "InvalidAccountId(InvalidLen)");
  // With both ids bad, the error comes from `from` (InvalidDepth) and not from the short `to`.
  EXPECT_EQ(outcome([] { Transfer::try_from(finalized_transfer(0, kBadDepth, kShort)); }),
            "InvalidAccountId(InvalidDepth)");
  // A 17-byte id fails with InvalidLen just as a 15-byte one does.
  EXPECT_EQ(outcome([] { Transfer::try_from(finalized_transfer(0, kIssuance, "0180000200000000000000000000000200")); }),
            "InvalidAccountId(InvalidLen)");

  // State 0 means Accepted, yet merely creating the error field, even left empty, makes success
  // false: success is read from the error field and status from the state.
  auto m = finalized_transfer(0);
  *m.mutable_transfer_steps(0)->add_metadata() = protos::metadata::any(protos::metadata::memo("hi"));
  m.mutable_error();
  Transfer t = Transfer::try_from(m);
  EXPECT_EQ(t.tx_id, 3u);
  EXPECT_EQ(t.context_id, (std::vector<std::uint8_t>{0x0a, 0xff}));
  // The microsecond count is split into whole seconds and nanoseconds.
  EXPECT_EQ(t.timestamp, (SystemTime{1700000000, 123456000}));
  EXPECT_FALSE(t.success);
  ASSERT_EQ(t.steps.size(), 1u);
  EXPECT_EQ(t.steps[0].from, AccountId::from_str(kIssuance));
  EXPECT_EQ(t.steps[0].to, AccountId::from_str(kLeaf));
  EXPECT_EQ(t.steps[0].amount, 10u);
  // Step metadata keeps the packed message and is turned into text only when read through
  // AsMetadata.
  EXPECT_EQ(AsMetadata{t.steps[0].metadata.at(0)}.text(), "Memo: hi");
}

// A finalized transaction of one kind of transfer data.
template <typename Set>
r42::sdk::FinalizedTransaction finalized(Set&& set, bool failed = false) {
  // The request carries the context id and the transfer data; the response carries tx id 9, the
  // timestamp and, for a failed transaction, an error message. The callback fills data and
  // response before those fields are set.
  r42::sdk::FinalizedTransaction m;
  m.mutable_request()->set_context_id(bytes_of("0aff"));
  set(*m.mutable_request()->mutable_data(), *m.mutable_response());
  m.mutable_response()->set_tx_id(9);
  m.mutable_response()->set_timestamp(1700000000123456);
  if (failed) m.mutable_response()->mutable_error()->set_message("refused");
  return m;
}

// A plain transfer whose single step starts at `from`, so a bad id can be injected.
auto transfer_data(std::string_view from = kIssuance) {
  return [from](tx::TransactionData& d, tx::TransactionResponse&) {
    fill_step(*d.mutable_transfer()->add_transfer_steps(), from, kLeaf);
  };
}
// An initiation of the same single step.
auto initiate_data() {
  return [](tx::TransactionData& d, tx::TransactionResponse&) {
    fill_step(*d.mutable_initiate_transfer()->add_transfer_steps(), kIssuance, kLeaf);
  };
}
// Committed steps go in the response with the direction reversed and amount 4, so the checks can
// tell them apart from request steps; `committed` false leaves them out.
auto commit_data(int new_state, bool committed = true) {
  return [=](tx::TransactionData& d, tx::TransactionResponse& r) {
    d.mutable_commit_transfer()->set_new_state(static_cast<tx::CommitTransfer::TransferState>(new_state));
    if (committed) fill_step(*r.mutable_transfer_committed()->add_transfer_steps(), kLeaf, kIssuance, 4);
  };
}

TEST(TransferView, FromFinalizedTransaction) {
  struct Case {
    std::string name;
    r42::sdk::FinalizedTransaction message;
    std::string outcome;  // the status, or the conversion error
  };
  // Works on a copy, applies the removal and returns it, so each case starts from a complete
  // message.
  auto drop = [](r42::sdk::FinalizedTransaction m, void (*f)(r42::sdk::FinalizedTransaction&)) {
    f(m);
    return m;
  };
  const Case cases[] = {
      {"transfer", finalized(transfer_data()), "Accepted"},
      // A refused transfer moved nothing: it is not shown as accepted.
      {"refused transfer", finalized(transfer_data(), true), "Rejected"},
      {"initiation", finalized(initiate_data()), "Pending"},
      {"refused initiation", finalized(initiate_data(), true), "Rejected"},
      {"commit accepting", finalized(commit_data(0)), "Accepted"},
      {"commit rejecting", finalized(commit_data(1)), "Rejected"},
      {"failed commit", finalized(commit_data(1), true), "Pending"},
      {"commit to an unknown state", finalized(commit_data(4)), "InvalidTransaction"},
      {"commit without the committed transfer", finalized(commit_data(0, false)), "InvalidTransaction"},
      {"token creation", finalized([](auto& d, auto&) { d.mutable_create_token(); }), "InvalidTransaction"},
      {"token redemption", finalized([](auto& d, auto&) { d.mutable_redeem_token(); }), "InvalidTransaction"},
      {"account creation", finalized([](auto& d, auto&) { d.mutable_create_ledger_account(); }),
       "InvalidTransaction"},
      {"no response", drop(finalized(transfer_data()), [](auto& m) { m.clear_response(); }), "InvalidTransaction"},
      {"no request", drop(finalized(transfer_data()), [](auto& m) { m.clear_request(); }), "InvalidTransaction"},
      {"no data", drop(finalized(transfer_data()), [](auto& m) { m.mutable_request()->clear_data(); }),
       "InvalidTransaction"},
      {"data of no kind", drop(finalized(transfer_data()), [](auto& m) { m.mutable_request()->mutable_data()->Clear(); }),
       "InvalidTransaction"},
      {"bad step", finalized(transfer_data(kShort)), "InvalidAccountId(InvalidLen)"},
  };
  // The first conversion runs inside outcome so that a throw becomes its error text. Only on
  // success is the message converted again to read the status, so statuses and errors are compared
  // as one string.
  for (const auto& c : cases) {
    std::string got = outcome([&] { Transfer::try_from(c.message); });
    if (got == "ok") got = std::string(to_string(Transfer::try_from(c.message).status));
    EXPECT_EQ(got, c.outcome) << c.name;
  }

  // A refused transfer still takes its tx id and timestamp from the response and its context id
  // from the request.
  Transfer t = Transfer::try_from(finalized(transfer_data(), true));
  EXPECT_FALSE(t.success);
  EXPECT_EQ(t.tx_id, 9u);
  EXPECT_EQ(t.context_id, (std::vector<std::uint8_t>{0x0a, 0xff}));
  EXPECT_EQ(t.timestamp, (SystemTime{1700000000, 123456000}));
  // A commit's steps are those that the response says were committed.
  Transfer committed = Transfer::try_from(finalized(commit_data(0)));
  ASSERT_EQ(committed.steps.size(), 1u);
  EXPECT_EQ(committed.steps[0].from, AccountId::from_str(kLeaf));
  EXPECT_EQ(committed.steps[0].amount, 4u);
}

// Packs any message under any type URL, so the tests can pair a URL with a payload that does not
// match it.
template <typename M>
google::protobuf::Any entry(std::string_view type_url, const M& message) {
  google::protobuf::Any any;
  any.set_type_url(std::string(type_url));
  any.set_value(message.SerializeAsString());
  return any;
}

// The text is chosen by the exact type URL: a "type.googleapis.com/" prefix or a lower-case name
// yields "Unknown", as does a payload that fails to parse.
TEST(TransferView, MetadataTexts) {
  using protos::metadata::any;
  md::Withdraw withdraw;
  withdraw.set_bank_account_id("DE01");
  md::Deposit deposit;
  deposit.set_bank_account_id("DE02");
  md::Attachment attachment;
  attachment.set_object_id("obj");
  md::Contract contract;
  contract.add_endorsements();
  contract.add_endorsements();
  md::SelfTransfer self;
  self.set_from_account_name("savings");
  self.set_to_account_name("current");
  md::OfflineTransfer offline;
  offline.set_input(7);
  google::protobuf::Any broken_memo;
  broken_memo.set_type_url("r42.sdk.metadata.Memo");
  // By protobuf wire format, 0x0a opens field 1 with a length of 5, but only two bytes follow.
  broken_memo.set_value("\x0a\x05hi");  // ends inside the text

  // The contract text counts its endorsements; a URL for a type with no text mapping, whatever the
  // payload, gives "Unknown".
  const std::pair<google::protobuf::Any, std::string> cases[] = {
      {any(protos::metadata::memo("hi")), "Memo: hi"},
      {entry("type.googleapis.com/r42.sdk.metadata.Memo", protos::metadata::memo("hi")), "Unknown"},
      {entry("r42.sdk.metadata.memo", protos::metadata::memo("hi")), "Unknown"},
      {broken_memo, "Unknown"},
      {any(md::Fee()), "Fee"},
      {any(withdraw), "Withdraw DE01"},
      {any(deposit), "Deposit DE02"},
      {any(attachment), "Attachment: obj"},
      {any(contract), "Contract with 2 endorsments"},
      {any(self), "Self transfer from savings to current"},
      {any(md::RebalanceTransfer()), "Rebalance transfer"},
      {any(protos::metadata::OfflineToken()), "Tokenization"},
      {any(offline), "Offline payment from 7"},
      {entry("r42.sdk.metadata.TokenWithdraw", md::Fee()), "Unknown"},
  };
  for (const auto& [metadata, text] : cases) EXPECT_EQ(AsMetadata{metadata}.text(), text) << metadata.type_url();
}

Transfer sample_transfer() {
  auto m = finalized_transfer(0);
  *m.mutable_transfer_steps(0)->add_metadata() = protos::metadata::any(protos::metadata::memo("hi"));
  return Transfer::try_from(m);
}

// JSON prints the context id as a hex string, the timestamp as seconds and nanoseconds, and each
// metadata entry as its text. YAML quotes the all-digit account ids and the text containing ": ".
// The raw format writes structs in parentheses with trailing commas and the status bare.
TEST(TransferView, PrintsAList) {
  std::vector<Transfer> list{sample_transfer()};
  expect_forms(list, {
                         "[\n"
                         "  {\n"
                         "    \"tx_id\": 3,\n"
                         "    \"context_id\": \"0aff\",\n"
                         "    \"timestamp\": {\n"
                         "      \"secs_since_epoch\": 1700000000,\n"
                         "      \"nanos_since_epoch\": 123456000\n"
                         "    },\n"
                         "    \"steps\": [\n"
                         "      {\n"
                         "        \"from\": \"01800002000000000000000000000002\",\n"
                         "        \"to\": \"01800002800003000000000400000005\",\n"
                         "        \"amount\": 10,\n"
                         "        \"metadata\": [\n"
                         "          \"Memo: hi\"\n"
                         "        ]\n"
                         "      }\n"
                         "    ],\n"
                         "    \"success\": true,\n"
                         "    \"status\": \"Accepted\"\n"
                         "  }\n"
                         "]\n",
                         "- tx_id: 3\n"
                         "  context_id: 0aff\n"
                         "  timestamp:\n"
                         "    secs_since_epoch: 1700000000\n"
                         "    nanos_since_epoch: 123456000\n"
                         "  steps:\n"
                         "  - from: '01800002000000000000000000000002'\n"
                         "    to: '01800002800003000000000400000005'\n"
                         "    amount: 10\n"
                         "    metadata:\n"
                         "    - 'Memo: hi'\n"
                         "  success: true\n"
                         "  status: Accepted\n\n",
                         "[(\n"
                         "    tx_id: 3,\n"
                         "    context_id: \"0aff\",\n"
                         "    timestamp: (\n"
                         "        secs_since_epoch: 1700000000,\n"
                         "        nanos_since_epoch: 123456000,\n"
                         "    ),\n"
                         "    steps: [(\n"
                         "        from: \"01800002000000000000000000000002\",\n"
                         "        to: \"01800002800003000000000400000005\",\n"
                         "        amount: 10,\n"
                         "        metadata: [\"Memo: hi\"],\n"
                         "    )],\n"
                         "    success: true,\n"
                         "    status: Accepted,\n"
                         ")]\n",
                         "error: CSV write error: cannot serialize SystemTime container inside struct when "
                         "writing headers from structs",
                     });
  // The CSV writer leaves the header written so far: it stops at the timestamp, the first field
  // that is itself a struct.
  auto csv = output::testing::print_to_string(list, output::Format::Csv);
  EXPECT_EQ(csv.out, "tx_id,context_id,timestamp");
  // An empty context id is the empty text; steps without metadata print an empty list.
  Transfer bare{1, {}, SystemTime{}, {TransferStep{AccountId(), AccountId(), 0, {}}}, true, TransferStatus::Expired};
  // Fields in order are tx id, context id, timestamp, steps, success and status. A default
  // AccountId prints as 32 zeros.
  EXPECT_EQ(output::testing::print_to_string(bare, output::Format::Raw).out,
            "(\n    tx_id: 1,\n    context_id: \"\",\n    timestamp: (\n        secs_since_epoch: 0,\n"
            "        nanos_since_epoch: 0,\n    ),\n    steps: [(\n"
            "        from: \"00000000000000000000000000000000\",\n        to: \"00000000000000000000000000000000\",\n"
            "        amount: 0,\n        metadata: [],\n    )],\n    success: true,\n    status: Expired,\n)\n");
}

// Only the id and name vary; the parent, image, code "USD" and two decimals are fixed so the
// expanded accounts can be compared whole.
r42::sdk::model::AccountInfo info(std::string_view id, std::string name) {
  r42::sdk::model::AccountInfo m;
  m.set_account_id(bytes_of(id));
  m.set_parent_account_id(bytes_of(kIssuance));
  m.set_public_name(std::move(name));
  m.set_profile_image_url("img");
  m.set_code("USD");
  m.set_decimal_places(2);
  return m;
}

// One transfer step with Fee metadata, paired with one looked-up entry that holds details for both
// accounts and leaves the second and fourth members empty.
EnhancedTransfer enhanced(int state = 0) {
  EnhancedTransfer e;
  e.finalized_transfer = finalized_transfer(state);
  *e.finalized_transfer.mutable_transfer_steps(0)->add_metadata() = protos::metadata::any(md::Fee());
  e.enhanced_steps.push_back({info(kIssuance, "Bank"), std::nullopt, info(kLeaf, "Alice"), std::nullopt});
  return e;
}

// An expanded step takes id, name, image, code and decimals from the looked-up details and only
// the amount from the transfer step.
TEST(ExpandedTransferView, Conversion) {
  ExpandedTransfer t = ExpandedTransfer::try_from(enhanced());
  EXPECT_EQ(t.tx_id, 3u);
  EXPECT_EQ(t.status, TransferStatus::Accepted);
  ASSERT_EQ(t.steps.size(), 1u);
  EXPECT_EQ(t.steps[0], (ExpandedTransferStep{{AccountId::from_str(kIssuance), "Bank", "img", "USD", 2},
                                              {AccountId::from_str(kLeaf), "Alice", "img", "USD", 2},
                                              10}));

  // The shorter of the two lists ends the pairing.
  auto more_steps = enhanced();
  // This extra step has no looked-up entry, so the pairing stops before its bad ids are read.
  fill_step(*more_steps.finalized_transfer.add_transfer_steps(), kShort, kShort);
  EXPECT_EQ(ExpandedTransfer::try_from(more_steps).steps.size(), 1u);

  // State 4 here would also fail, but only a missing detail is being removed; either way the
  // outcome is InvalidTransaction.
  auto no_from = enhanced(4);
  no_from.enhanced_steps[0].from_info.reset();
  auto no_to = enhanced();
  no_to.enhanced_steps[0].to_info.reset();
  // Despite the bad state 4, the error reported is the bad id in the looked-up details, so that id
  // is checked before the state.
  auto bad_to = enhanced(4);
  bad_to.enhanced_steps[0].to_info->set_account_id(bytes_of(kBadMarker));
  auto bad_state = enhanced(7);
  // A step whose own ids are bad converts: only the looked-up details are read.
  auto bad_step_ids = enhanced();
  // The bad ids go into the transfer step itself, which the looked-up details replace.
  fill_step(*bad_step_ids.finalized_transfer.mutable_transfer_steps(0), kShort, kShort);
  const std::pair<EnhancedTransfer, std::string> cases[] = {
      {no_from, "InvalidTransaction"},
      {no_to, "InvalidTransaction"},
      {bad_to, "InvalidAccountId(InvalidSpecialBits)"},
      {bad_state, "InvalidTransaction"},
      {bad_step_ids, "ok"},
  };
  // Each case goes through outcome, so "ok" and error names compare alike.
  for (const auto& [e, expected] : cases) {
    EXPECT_EQ(outcome([&] { ExpandedTransfer::try_from(e); }), expected) << expected;
  }
}

// The expanded form prints the context id as a list of numbers and its steps without metadata. The
// empty YAML text skips that format.
TEST(ExpandedTransferView, PrintsContextIdAsNumbersAndNoMetadata) {
  std::vector<ExpandedTransfer> list{ExpandedTransfer::try_from(enhanced())};
  expect_forms(list, {
                         "[\n"
                         "  {\n"
                         "    \"tx_id\": 3,\n"
                         "    \"context_id\": [\n"
                         "      10,\n"
                         "      255\n"
                         "    ],\n"
                         "    \"timestamp\": {\n"
                         "      \"secs_since_epoch\": 1700000000,\n"
                         "      \"nanos_since_epoch\": 123456000\n"
                         "    },\n"
                         "    \"steps\": [\n"
                         "      {\n"
                         "        \"from\": {\n"
                         "          \"id\": \"01800002000000000000000000000002\",\n"
                         "          \"public_name\": \"Bank\",\n"
                         "          \"profile_image_url\": \"img\",\n"
                         "          \"code\": \"USD\",\n"
                         "          \"decimals\": 2\n"
                         "        },\n"
                         "        \"to\": {\n"
                         "          \"id\": \"01800002800003000000000400000005\",\n"
                         "          \"public_name\": \"Alice\",\n"
                         "          \"profile_image_url\": \"img\",\n"
                         "          \"code\": \"USD\",\n"
                         "          \"decimals\": 2\n"
                         "        },\n"
                         "        \"amount\": 10\n"
                         "      }\n"
                         "    ],\n"
                         "    \"success\": true,\n"
                         "    \"status\": \"Accepted\"\n"
                         "  }\n"
                         "]\n",
                         "",
                         "[(\n"
                         "    tx_id: 3,\n"
                         "    context_id: [10, 255],\n"
                         "    timestamp: (\n"
                         "        secs_since_epoch: 1700000000,\n"
                         "        nanos_since_epoch: 123456000,\n"
                         "    ),\n"
                         "    steps: [(\n"
                         "        from: (\n"
                         "            id: \"01800002000000000000000000000002\",\n"
                         "            public_name: \"Bank\",\n"
                         "            profile_image_url: \"img\",\n"
                         "            code: \"USD\",\n"
                         "            decimals: 2,\n"
                         "        ),\n"
                         "        to: (\n"
                         "            id: \"01800002800003000000000400000005\",\n"
                         "            public_name: \"Alice\",\n"
                         "            profile_image_url: \"img\",\n"
                         "            code: \"USD\",\n"
                         "            decimals: 2,\n"
                         "        ),\n"
                         "        amount: 10,\n"
                         "    )],\n"
                         "    success: true,\n"
                         "    status: Accepted,\n"
                         ")]\n",
                         "error: CSV write error: cannot serialize sequence container inside struct when writing "
                         "headers from structs",
                     });
  // The context id, a list, is what the CSV header step refuses.
  EXPECT_EQ(output::testing::print_to_string(list, output::Format::Csv).out, "tx_id,context_id");
  // An emptied context id prints as an empty JSON list, not as an empty string.
  list[0].context_id.clear();
  EXPECT_NE(output::testing::print_to_string(list, output::Format::Json).out.find("\"context_id\": [],"),
            std::string::npos);
}

// The view prints as a map: the raw format quotes its keys, and tx_sender is left out entirely
// while it is nullopt. CSV refuses maps and writes nothing.
TEST(TransferViewRecord, PrintsAsAMap) {
  TransferView view{sample_transfer(), std::nullopt};
  const std::string body_json =
      "{\n"
      "  \"tx_id\": 3,\n"
      "  \"context_id\": \"0aff\",\n"
      "  \"timestamp\": {\n"
      "    \"secs_since_epoch\": 1700000000,\n"
      "    \"nanos_since_epoch\": 123456000\n"
      "  },\n"
      "  \"steps\": [\n"
      "    {\n"
      "      \"from\": \"01800002000000000000000000000002\",\n"
      "      \"to\": \"01800002800003000000000400000005\",\n"
      "      \"amount\": 10,\n"
      "      \"metadata\": [\n"
      "        \"Memo: hi\"\n"
      "      ]\n"
      "    }\n"
      "  ],\n"
      "  \"success\": true,\n"
      "  \"status\": \"Accepted\"";
  const std::string body_raw =
      "{\n"
      "    \"tx_id\": 3,\n"
      "    \"context_id\": \"0aff\",\n"
      "    \"timestamp\": (\n"
      "        secs_since_epoch: 1700000000,\n"
      "        nanos_since_epoch: 123456000,\n"
      "    ),\n"
      "    \"steps\": [(\n"
      "        from: \"01800002000000000000000000000002\",\n"
      "        to: \"01800002800003000000000400000005\",\n"
      "        amount: 10,\n"
      "        metadata: [\"Memo: hi\"],\n"
      "    )],\n"
      "    \"success\": true,\n"
      "    \"status\": Accepted,\n";
  expect_forms(view, {body_json + "\n}\n", "", body_raw + "}\n", "error: CSV write error: serializing maps is not supported"});
  EXPECT_EQ(output::testing::print_to_string(view, output::Format::Csv).out, "");

  // With a sender set, JSON adds it as a string and the raw format as Some("AQID"). CSV and YAML
  // are skipped in this call, and YAML is checked by its ends below.
  view.tx_sender = "AQID";
  expect_forms(view, {body_json + ",\n  \"tx_sender\": \"AQID\"\n}\n",
                      "", body_raw + "    \"tx_sender\": Some(\"AQID\"),\n}\n", ""});
  auto yaml = output::testing::print_to_string(view, output::Format::Yaml).out;
  EXPECT_TRUE(yaml.starts_with("tx_id: 3\ncontext_id: 0aff\n")) << yaml;
  EXPECT_TRUE(yaml.ends_with("status: Accepted\ntx_sender: AQID\n\n")) << yaml;

  // The compact debug form is also a map, ending with the optional sender.
  EXPECT_TRUE(debug_form(view).compact().ends_with("\"status\": Accepted, \"tx_sender\": Some(\"AQID\")}"))
      << debug_form(view).compact();

  // An expanded body prints its context id as numbers here too.
  TransferView expanded{ExpandedTransfer::try_from(enhanced()), std::nullopt};
  // The expanded body keeps its number-list context id when wrapped in the map.
  EXPECT_TRUE(output::testing::print_to_string(expanded, output::Format::Raw)
                  .out.starts_with("{\n    \"tx_id\": 3,\n    \"context_id\": [10, 255],\n"));
}

}  // namespace
}  // namespace r42::sdk::types
