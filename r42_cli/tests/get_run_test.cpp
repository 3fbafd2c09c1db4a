// The runs of `get` against a double of the ledger client: the request each lookup makes and
// exactly what it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "r42/cli/collections/roles.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/grpc_client.hpp"
#include "r42/sdk/testing/mock_client.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/hex.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::cli {
namespace {

using commands::Commands;
using commands::Get;
using commands::GetCommand;
using commands::GetStoreItemArgs;
using sdk::output::Format;
using sdk::types::AccountId;
using sdk::types::PublicKey;
using sdk::types::ResourceId;
using ::testing::Return;
using ::testing::Throw;

// Every output format; the loops below run each lookup in each of them, including formats whose
// writer refuses a record.
constexpr Format kFormats[] = {Format::Json, Format::Yaml, Format::Raw, Format::Csv};

// The account id used throughout; get_account must be asked with it, and every format prints it
// back as the same 32 hex digits.
const AccountId kLeaf = AccountId::from_str("01800002000000000500000000000003");  // [1, 2; 5]
// The 16 raw bytes whose hex spelling is uuid_id(); the mocks expect every lookup by a UUID id to
// send these bytes, not the text. The length argument is needed because the first byte is zero,
// which would otherwise end the string at once.
const std::string kUuidBytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

ResourceId uuid_id() { return ResourceId::from_str("00112233-4455-6677-8899-aabbccddeeff"); }

// What one run did: its standard output, and its error report when it failed.
struct Ran {
  // Everything the command wrote to standard output, even when it then failed.
  std::string out;
  // error_report's text for the thrown error; empty when the dispatcher returned normally.
  std::string error;
};

// A StrictMock fails the test on any client call not named by an EXPECT_CALL, so each test also
// proves the command made no other request.
class GetRun : public ::testing::Test {
 protected:
  // Installs the mock as the context's client, so every ledger lookup the command makes reaches
  // it.
  GetRun() { context.set_client(client); }

  // Runs the command through the dispatcher, as the process entry does.
  Ran run(Get get) {
    Ran ran;
    ::testing::internal::CaptureStdout();
    // The catch turns a thrown error into the report text the process would print, and the capture
    // is still ended afterwards, so a failing run never leaves standard output captured.
    try {
      Commands::run(Commands{GetCommand{std::move(get)}}, context);
    } catch (...) {
      ran.error = error_report(std::current_exception());
    }
    ran.out = ::testing::internal::GetCapturedStdout();
    return ran;
  }

  std::shared_ptr<::testing::StrictMock<sdk::MockR42CoreClient>> client =
      std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>();
  // A context from a default signer setup and no server address; the lookups here need only the
  // client.
  Context context{context::SignerSetup{}};
};

// What a run that prints `item` gives: PrettyPrint's text (the writer's text and one line end),
// or, when the writer fails, nothing on standard output and the writer's error.
template <typename T>
Ran printed(const T& item, Format format) {
  // The writer's text collected in memory, so the expected output comes from the writer itself.
  sdk::output::StringSink sink;
  try {
    // Because the expectation is built by the same write path, the cases that use printed check
    // that the command fetches the record and hands it to the writer, not the writer's exact text.
    sdk::output::write_item(sink, format, [&](sdk::output::Serializer& s) { sdk::output::write(s, item); });
  } catch (const sdk::output::PrintError& e) {
    // A refusing writer means empty standard output and the error in the report's form, so a test
    // compares both halves in every format.
    return Ran{"", "Error: " + std::string(e.what()) + "\n"};
  }
  // One line end is added after the writer's text; for YAML and CSV, whose text already ends in a
  // line end, this gives the blank last line seen in AccountInEveryFormat.
  return Ran{sink.text + "\n", ""};
}

// Both halves are checked; `what` names the format in the failure message.
void expect_printed(const Ran& ran, const Ran& expected, std::string_view what) {
  EXPECT_EQ(ran.out, expected.out) << what;
  EXPECT_EQ(ran.error, expected.error) << what;
}

// issuance is left unset, which the formats print as null, None or an empty CSV field; frozen is
// never set and prints false.
sdk::types::Account account() {
  sdk::types::Account a;
  a.id = kLeaf;
  a.balance = 1250;
  a.code = "EUR";
  a.decimals = 2;
  a.balance_limit = 5000;
  return a;
}

TEST_F(GetRun, AccountInEveryFormat) {
  struct Case {
    Format format;
    std::string out;
  };
  // The expectation sits inside the loop with WillOnce, so each format's run must make exactly one
  // get_account call.
  for (const auto& c : std::vector<Case>{
           {Format::Json,
            "{\n  \"id\": \"01800002000000000500000000000003\",\n  \"balance\": 1250,\n  \"frozen\": false,\n"
            "  \"code\": \"EUR\",\n  \"decimals\": 2,\n  \"balance_limit\": 5000,\n  \"issuance\": null\n}\n"},
           {Format::Yaml,
            "id: '01800002000000000500000000000003'\nbalance: 1250\nfrozen: false\ncode: EUR\ndecimals: 2\n"
            "balance_limit: 5000\nissuance: null\n\n"},
           {Format::Raw,
            "(\n    id: \"01800002000000000500000000000003\",\n    balance: 1250,\n    frozen: false,\n"
            "    code: \"EUR\",\n    decimals: 2,\n    balance_limit: 5000,\n    issuance: None,\n)\n"},
           {Format::Csv,
            "id,balance,frozen,code,decimals,balance_limit,issuance\n"
            "01800002000000000500000000000003,1250,false,EUR,2,5000,\n\n"},
       }) {
    EXPECT_CALL(*client, get_account(kLeaf)).WillOnce(Return(account()));
    auto ran = run(commands::get::Account{{kLeaf, c.format}});
    EXPECT_EQ(ran.error, "");
    EXPECT_EQ(ran.out, c.out) << sdk::output::to_string(c.format);
  }
}

TEST_F(GetRun, DocumentsAskForTheIdBytesAndPrintTheRecordInTheChosenFormat) {
  sdk::types::AccountMetadata metadata;
  metadata.id = uuid_id();
  metadata.owner = PublicKey(std::vector<std::uint8_t>{1, 2, 3});
  metadata.name = "ops";
  metadata.public_name = "Ops";

  sdk::types::AccountSet set;
  // A two-byte hex id, so lookups with it send the two bytes 0x0a 0x0b.
  set.id = ResourceId::from_str("0a0b");
  set.accounts = {kLeaf};

  sdk::types::Bank bank;
  bank.id = uuid_id();
  bank.short_name = "CB";
  // One account paired with its bank account type, giving the writer a nested list to refuse in
  // CSV.
  bank.accounts = {{kLeaf, sdk::types::BankAccountType::DigitalRegulatedMoney}};

  sdk::types::RoleBinding binding;
  binding.id = uuid_id();
  binding.name = "ops";
  binding.role_id = ResourceId::from_str("0a0b");
  binding.subjects = {{1, 2, 3}};

  // Every format, also where the writer refuses a record (CSV of nested lists, YAML of bytes):
  // then the writer's error is the command's.
  for (Format format : kFormats) {
    // Names the format in each failure message.
    const std::string_view what = sdk::output::to_string(format);
    EXPECT_CALL(*client, get_account_metadata(kUuidBytes)).WillOnce(Return(metadata));
    expect_printed(run(commands::get::AccountMetadata{{uuid_id(), format}}), printed(metadata, format), what);

    EXPECT_CALL(*client, get_account_set(std::string("\x0a\x0b"))).WillOnce(Return(set));
    expect_printed(run(commands::get::AccountSet{{ResourceId::from_str("0a0b"), format}}), printed(set, format),
                   what);

    EXPECT_CALL(*client, get_bank(kUuidBytes)).WillOnce(Return(bank));
    expect_printed(run(commands::get::Bank{{uuid_id(), format}}), printed(bank, format), what);

    EXPECT_CALL(*client, get_role_binding(kUuidBytes)).WillOnce(Return(binding));
    expect_printed(run(commands::get::RoleBinding{{uuid_id(), format}}), printed(binding, format), what);
  }
}

// A bank id written as dashed UUID text or as 32 uppercase hex digits must send the same 16 bytes,
// and a short hex id its own two bytes; an empty Bank suffices because only the request is
// checked.
TEST_F(GetRun, BankIdsAsUuidOrHexSendTheSameBytes) {
  sdk::types::Bank bank;
  for (const char* id : {"00112233-4455-6677-8899-aabbccddeeff", "00112233445566778899AABBCCDDEEFF"}) {
    EXPECT_CALL(*client, get_bank(kUuidBytes)).WillOnce(Return(bank));
    // Only the error is checked; the printed record does not matter here.
    EXPECT_EQ(run(commands::get::Bank{{ResourceId::from_str(id), Format::Json}}).error, "") << id;
  }
  EXPECT_CALL(*client, get_bank(std::string("\x0a\x0b"))).WillOnce(Return(bank));
  EXPECT_EQ(run(commands::get::Bank{{ResourceId::from_str("0a0b"), Format::Json}}).error, "");
}

TEST_F(GetRun, ActionByTransactionId) {
  sdk::types::Action action;
  // The largest uint64 value, so a truncated or sign-changed transaction id would show in both the
  // request and the printed tx_id.
  action.tx_id = 18446744073709551615u;
  // In JSON these bytes print as the hex text "ab01", while payload prints as a list of numbers.
  action.context_id = {0xab, 0x01};
  action.name = "pay";
  action.from_account = kLeaf;
  action.target = sdk::types::Target::account(kLeaf);
  action.payload = {1, 2};
  EXPECT_CALL(*client, get_action(18446744073709551615u)).WillOnce(Return(action));
  auto ran = run(commands::get::Action{18446744073709551615u, Format::Json});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.out,
            "{\n  \"tx_id\": 18446744073709551615,\n  \"context_id\": \"ab01\",\n  \"name\": \"pay\",\n"
            "  \"from_account\": \"01800002000000000500000000000003\",\n  \"target\": {\n"
            "    \"Account\": \"01800002000000000500000000000003\"\n  },\n  \"payload\": [\n    1,\n    2\n  ]\n}\n");
  // The other formats are compared with the writer's own text; 7 is just another id to request.
  for (Format format : {Format::Yaml, Format::Raw, Format::Csv}) {
    EXPECT_CALL(*client, get_action(7)).WillOnce(Return(action));
    expect_printed(run(commands::get::Action{7, format}), printed(action, format), sdk::output::to_string(format));
  }
}

// Builds the SDK Role through try_from from a message with the owner bytes 1, 2, 3 and one rule on
// "banks" with the single verb number given.
sdk::types::Role role(int verb) {
  r42::sdk::Role message;
  message.set_id(kUuidBytes);
  message.set_owner("\x01\x02\x03");
  message.set_name("admin");
  auto* rule = message.add_rules();
  rule->set_collection("banks");
  rule->mutable_verbs()->Add(verb);
  return sdk::types::Role::try_from(std::move(message));
}

// The command converts the SDK Role into the command line's role form before printing: the id
// prints as UUID text, the owner bytes in base64 and the verb by name.
TEST_F(GetRun, RolesPrintTheCommandLinesRoleForm) {
  EXPECT_CALL(*client, get_role(kUuidBytes)).WillOnce(Return(role(r42::sdk::Rule::TRANSACT)));
  auto ran = run(commands::get::Role{{uuid_id(), Format::Json}});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.out,
            "{\n  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n  \"owner\": \"AQID\",\n"
            "  \"name\": \"admin\",\n  \"rules\": [\n    {\n      \"collection\": \"banks\",\n"
            "      \"verbs\": [\n        \"Transact\"\n      ]\n    }\n  ]\n}\n");
  for (Format format : {Format::Yaml, Format::Raw, Format::Csv}) {
    EXPECT_CALL(*client, get_role(kUuidBytes)).WillOnce(Return(role(r42::sdk::Rule::TRANSACT)));
    // The expected text comes from the converted role form, not from the SDK Role the client
    // returned.
    expect_printed(run(commands::get::Role{{uuid_id(), format}}),
                   printed(collections::roles::Role::try_from(role(r42::sdk::Rule::TRANSACT)), format),
                   sdk::output::to_string(format));
  }
  // A verb the command line does not know: the conversion's error, nothing printed.
  EXPECT_CALL(*client, get_role(kUuidBytes)).WillOnce(Return(role(7)));
  // The lookup succeeds but the conversion throws, so nothing reaches standard output.
  ran = run(commands::get::Role{{uuid_id(), Format::Json}});
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.error, "Error: Failed to convert verb: Unknown verb: 7\n");
}

// A status error raised by the client becomes the command's error: the report holds the status
// code and message with empty details and metadata, and nothing is printed.
TEST_F(GetRun, ALedgerRefusalIsTheCommandsErrorWithNothingPrinted) {
  EXPECT_CALL(*client, get_action(404))
      .WillOnce([](std::uint64_t) -> sdk::types::Action {
        sdk::R42Error::raise(sdk::R42Error(sdk::RpcStatus(sdk::StatusCode::NotFound, "transaction not found")));
      });
  auto ran = run(commands::get::Action{404, Format::Json});
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.error,
            "Error: status: NotFound, message: \"transaction not found\", details: [], metadata: MetadataMap { "
            "headers: {} }\n");
}

// These two print a bare value on one line with no format choice: the height as a decimal number
// at the uint64 maximum, the key bytes in base64.
TEST_F(GetRun, BlockHeightAndOfflineKeyPrintOneLine) {
  EXPECT_CALL(*client, get_block_height()).WillOnce(Return(18446744073709551615u));
  auto ran = run(commands::get::BlockHeight{});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.out, "18446744073709551615\n");
  // The length is needed because the second byte is zero.
  EXPECT_CALL(*client, get_offline_key()).WillOnce(Return(std::string("\xff\x00\x01\x02", 4)));
  ran = run(commands::get::OfflineKey{});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.out, "/wABAg==\n");
}

// `get image` and `get transfer` over HTTP: the fake ledger's REST side serves the images and
// the audit log, a second fake the ledger's gRPC services; the Context's base endpoint is the
// REST side, its client a gRPC client of the other.
class GetOverRest : public ::testing::Test {
 protected:
  // previous_ is initialised before the body changes the working directory into the scratch
  // directory; dir_ is declared first, so it exists by then and outlives the destructor's restore.
  GetOverRest() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    // The REST base URL ends in a slash; the request targets checked below are paths below it.
    Endpoint e{"http://" + rest.address() + "/", rest.address(), false, nullptr};
    // context is optional so it can be built here, after both fakes, declared earlier, have
    // addresses.
    context.emplace(std::vector<std::uint8_t>{}, e, std::nullopt, context::SignerSetup{}, false);
    // A real gRPC client, over plaintext and signing with a freshly made Ed25519 key pair, so the
    // fake records the actual request envelope.
    context->set_client(std::make_shared<sdk::GrpcClient>(
        sdk::rpc::Endpoint::plaintext(grpc.address()),
        signing::DynSignerWrapper(std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt))),
        std::nullopt));
    // Every GET_TRANSFER call gets this fixed encoded reply, which the command prints as
    // kTransferJson.
    grpc.on(protos::services::query::GET_TRANSFER.path,
            r42::testing::Reply::ok(r42::testing::from_hex("080512020a0b2940222018240a06003802")));
    // Each ledger call records how many REST requests came before it.
    grpc.on_received([this](const r42::testing::LedgerCall&) { rest_before.push_back(rest.calls().size()); });
  }
  // Restores the directory saved in previous_.
  ~GetOverRest() override { std::filesystem::current_path(previous_); }

  struct Outcome {
    std::string out;
    // Standard error, where a failed audit log lookup leaves its note while the command still
    // succeeds.
    std::string err;
    std::string error;
  };

  Outcome run(Get get) {
    Outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      Commands::run(Commands{GetCommand{std::move(get)}}, *context);
    } catch (...) {
      o.error = error_report(std::current_exception());
    }
    // Both captures are ended even when the command threw.
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    return o;
  }

  // All transfer tests use transaction 5, so the audit log is served only under that path.
  void serve_audit_log(r42::testing::HttpReply reply) { rest.on_http("/block-explorer/api/v1/audit_log/5", std::move(reply)); }

  r42::testing::ScratchDir dir_;
  std::filesystem::path previous_;
  r42::testing::FakeLedger rest{r42::testing::FakeLedger::Interface::Http};
  r42::testing::FakeLedger grpc;
  // One entry per gRPC call: the number of REST requests made before it, which shows their order.
  std::vector<std::size_t> rest_before;
  std::optional<Context> context;
};

// Stops after the status field with no closing brace, so tests append either a tx_sender field or
// just the closing line.
const std::string kTransferJson =
    "{\n  \"tx_id\": 5,\n  \"context_id\": \"0a0b\",\n  \"timestamp\": {\n    \"secs_since_epoch\": 1700000000,\n"
    "    \"nanos_since_epoch\": 123456000\n  },\n  \"steps\": [],\n  \"success\": true,\n  \"status\": \"Pending\"";
// The enhanced form differs only in context_id, printed as the byte list 10, 11; the rest is
// spliced from kTransferJson at the timestamp.
const std::string kEnhancedTransferJson =
    "{\n  \"tx_id\": 5,\n  \"context_id\": [\n    10,\n    11\n  ],\n" + kTransferJson.substr(kTransferJson.find("  \"timestamp"));

// The sender is public_key from the record under "data"; tx_id arrives as the string "5", and the
// extra fields x and y are ignored.
TEST_F(GetOverRest, TheAuditLogGivesTheSenderBeforeTheTransferIsAsked) {
  serve_audit_log({200,
                   R"({"data": {"tx_id": "5", "action": "a", "entity_type": "e", "status": 1, "public_key": "pk",)"
                   R"( "timestamp": "t", "x": 0}, "y": []})"});
  auto ran = run(commands::get::Transfer{5, false, Format::Json});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, kTransferJson + ",\n  \"tx_sender\": \"pk\"\n}\n");
  auto requests = rest.calls();
  // Exactly one GET with an empty body and no content-type, expect or authorization header.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].http_method, "GET");
  EXPECT_EQ(requests[0].target, "/block-explorer/api/v1/audit_log/5");
  EXPECT_EQ(requests[0].request, "");
  for (const auto& [name, value] : requests[0].metadata) {
    EXPECT_TRUE(name != "content-type" && name != "expect" && name != "authorization") << name;
  }
  auto calls = grpc.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, protos::services::query::GET_TRANSFER.path);
  // The encoded request for transaction 5; the fake decodes the client's envelope to expose its
  // payload.
  EXPECT_EQ(calls[0].envelope().payload(), r42::testing::from_hex("0805"));
  // The one gRPC call came after one REST request: the audit log is asked before the transfer.
  EXPECT_EQ(rest_before, std::vector<std::size_t>{1});

  // CSV refuses the view, a map, once both were asked.
  ran = run(commands::get::Transfer{5, false, Format::Csv});
  // Only the error's prefix is fixed; both lookups ran first, so the counts grow to two each.
  EXPECT_TRUE(ran.error.starts_with("Error: ")) << ran.error;
  EXPECT_EQ(rest.calls().size(), 2u);
  EXPECT_EQ(grpc.calls().size(), 2u);
}

// A record that cannot be had, or that names another transaction, leaves one note on standard
// error and the transfer without a sender.
TEST_F(GetOverRest, AnAuditLogThatCannotBeUsedLeavesANoteAndNoSender) {
  // tx_id and status are pasted into the JSON unquoted, so a case can give a number, a quoted
  // string or an out-of-range value; key false leaves out public_key.
  auto record = [](std::string tx_id, std::string status, bool key) {
    return R"({"tx_id": )" + tx_id + R"(, "action": "a", "entity_type": "e", "status": )" + status +
           (key ? R"(, "public_key": "pk")" : "") + R"(, "timestamp": "t"})";
  };
  // The full URL, which appears in the 404 note.
  const std::string base = "http://" + rest.address() + "/block-explorer/api/v1/audit_log/5";
  struct Case {
    r42::testing::HttpReply reply;
    std::string note;  // empty: only the prefix is checked
  };
  // Every case yields one note: a 404, non-success statuses even with a good body (the 302 is not
  // followed), data as a list, statuses 300, -1 and "1", no public_key, non-JSON, and records
  // naming another transaction.
  for (const auto& c : std::vector<Case>{
           {{404, ""}, "HTTP status client error (404 Not Found) for url (" + base + ")"},
           {{503, record("\"5\"", "1", true)}, ""},
           {{302, record("\"5\"", "1", true), {{"location", "/x"}}}, ""},
           {{200, R"({"data": [)" + record("\"5\"", "1", true) + "]}"}, ""},
           {{200, R"({"data": )" + record("\"5\"", "300", true) + "}"}, ""},
           {{200, R"({"data": )" + record("\"5\"", "-1", true) + "}"}, ""},
           {{200, R"({"data": )" + record("\"5\"", "\"1\"", true) + "}"}, ""},
           {{200, R"({"data": )" + record("\"5\"", "1", false) + "}"}, ""},
           {{200, "not json"}, ""},
           {{200, R"({"data": )" + record("\"6\"", "1", true) + "}"}, "audit record names transaction \"6\", not 5"},
           {{200, R"({"data": )" + record("\"05x\"", "1", true) + "}"}, "audit record names transaction \"05x\", not 5"},
       }) {
    const std::string what = c.reply.body + " / " + std::to_string(c.reply.status);
    serve_audit_log(c.reply);
    auto ran = run(commands::get::Transfer{5, false, Format::Json});
    EXPECT_EQ(ran.error, "") << what;
    // The transfer is still printed, only without tx_sender.
    EXPECT_EQ(ran.out, kTransferJson + "\n}\n") << what;
    ASSERT_TRUE(ran.err.starts_with("Failed to get audit log: ")) << what << ": " << ran.err;
    // Exactly one line end: the note is a single line.
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << what << ": " << ran.err;
    if (!c.note.empty()) {
      EXPECT_EQ(ran.err, "Failed to get audit log: " + c.note + "\n") << what;
    }
  }
}

// `--enhanced` changes only the ledger lookup; a transfer the ledger does not know fails the
// command after the audit log was asked.
TEST_F(GetOverRest, EnhancedAndUnknownTransfersAskTheAuditLogFirst) {
  // An empty public_key is still accepted: no note, and tx_sender prints as the empty string.
  serve_audit_log({200, R"({"data": {"tx_id": "5", "action": "a", "entity_type": "e", "status": 1, "public_key": "",)"
                        R"( "timestamp": "t"}})"});
  auto ran = run(commands::get::Transfer{5, true, Format::Json});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.err, "");
  // The enhanced form prints the context id as its bytes.
  EXPECT_EQ(ran.out, kEnhancedTransferJson + ",\n  \"tx_sender\": \"\"\n}\n");

  // From here on the transfer lookup fails with NOT_FOUND; the audit log is still asked first.
  grpc.on(protos::services::query::GET_TRANSFER.path, r42::testing::Reply::error(grpc::StatusCode::NOT_FOUND, "no such"));
  ran = run(commands::get::Transfer{5, false, Format::Json});
  EXPECT_NE(ran.error, "");
  EXPECT_EQ(ran.out, "");

  auto requests = rest.calls();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_EQ(r.target, "/block-explorer/api/v1/audit_log/5");
  auto calls = grpc.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) EXPECT_EQ(c.path, protos::services::query::GET_TRANSFER.path);
  // Each gRPC call followed its own run's REST request: one before the first, two before the
  // second.
  EXPECT_EQ(rest_before, (std::vector<std::size_t>{1, 2}));
}

// Images use only the REST side: the body prints in base64, an empty body is a "not found" note on
// standard error rather than a failure, and error statuses fail the command.
TEST_F(GetOverRest, ImagesAreTheBodyInBase64) {
  rest.on_http("/images/foo", {200, "abc"});
  auto ran = run(commands::get::Image{"foo"});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.out, "YWJj\n");
  EXPECT_EQ(ran.err, "");

  // The name is percent-encoded as one path segment: space, slash and question mark become
  // escapes, so ".." cannot climb the path.
  rest.on_http("/images/a%20b%2F..%2Fc%3Fx", {200, ""});
  ran = run(commands::get::Image{"a b/../c?x"});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "Image a b/../c?x not found\n");

  rest.on_http("/images/gone", {404, "nope"});
  ran = run(commands::get::Image{"gone"});
  EXPECT_EQ(ran.error, "Error: HTTP status client error (404 Not Found) for url (http://" + rest.address() + "/images/gone)\n");
  EXPECT_EQ(ran.out, "");

  rest.on_http("/images/moved", {301, "", {{"location", "/images/foo"}}});
  // The 301 is not followed: the four requests counted below include no second one for its
  // location.
  ran = run(commands::get::Image{"moved"});
  EXPECT_NE(ran.error, "");
  EXPECT_EQ(ran.out, "");

  auto requests = rest.calls();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.http_method, "GET");
    EXPECT_EQ(r.request, "");
  }
  EXPECT_EQ(requests[1].target, "/images/a%20b%2F..%2Fc%3Fx");
  EXPECT_EQ(requests[3].target, "/images/moved");
  // No image lookup touched the gRPC fake.
  EXPECT_TRUE(grpc.calls().empty());
}

// Without a server address, or with a name that is no path segment, nothing is sent.
TEST_F(GetOverRest, RefusalsSendNothing) {
  // A context with no server address; image and transfer lookups must fail before sending
  // anything.
  Context without_server{context::SignerSetup{}};
  auto error_of = [](Context& c, Get get) {
    try {
      Commands::run(Commands{GetCommand{std::move(get)}}, c);
      return std::string();
    } catch (...) {
      return error_report(std::current_exception());
    }
  };
  const std::string missing = "Error: server addr missing\n";
  EXPECT_EQ(error_of(without_server, commands::get::Image{"foo"}), missing);
  EXPECT_EQ(error_of(without_server, commands::get::Transfer{5, true, Format::Json}), missing);
  // The empty name, "." and ".." are refused before any request, since none of them can stand as a
  // path segment.
  for (const char* name : {"", ".", ".."}) {
    EXPECT_EQ(error_of(*context, commands::get::Image{name}), "Error: invalid image name: \"" + std::string(name) + "\"\n")
        << name;
  }
  // Neither fake received anything from these refusals.
  EXPECT_TRUE(rest.calls().empty());
  EXPECT_TRUE(grpc.calls().empty());
}

}  // namespace
}  // namespace r42::cli
