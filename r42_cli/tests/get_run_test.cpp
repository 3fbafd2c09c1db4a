// The runs of `get` against a double of the ledger client: the request each lookup makes and
// exactly what it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "r42/cli/collections/roles.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/testing/mock_client.hpp"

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

constexpr Format kFormats[] = {Format::Json, Format::Yaml, Format::Raw, Format::Csv};

const AccountId kLeaf = AccountId::from_str("01800002000000000500000000000003");  // [1, 2; 5]
const std::string kUuidBytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

ResourceId uuid_id() { return ResourceId::from_str("00112233-4455-6677-8899-aabbccddeeff"); }

// What one run did: its standard output, and its error report when it failed.
struct Ran {
  std::string out;
  std::string error;
};

class GetRun : public ::testing::Test {
 protected:
  GetRun() { context.set_client(client); }

  // Runs the command through the dispatcher, as the process entry does.
  Ran run(Get get) {
    Ran ran;
    ::testing::internal::CaptureStdout();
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
  Context context{context::SignerSetup{}};
};

// What a run that prints `item` gives: PrettyPrint's text (the writer's text and one line end),
// or, when the writer fails, what it wrote up to then and the writer's error.
template <typename T>
Ran printed(const T& item, Format format) {
  sdk::output::StringSink sink;
  try {
    sdk::output::write_item(sink, format, [&](sdk::output::Serializer& s) { sdk::output::write(s, item); });
  } catch (const sdk::output::PrintError& e) {
    return Ran{sink.text, "Error: " + std::string(e.what()) + "\n"};
  }
  return Ran{sink.text + "\n", ""};
}

void expect_printed(const Ran& ran, const Ran& expected, std::string_view what) {
  EXPECT_EQ(ran.out, expected.out) << what;
  EXPECT_EQ(ran.error, expected.error) << what;
}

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
  set.id = ResourceId::from_str("0a0b");
  set.accounts = {kLeaf};

  sdk::types::Bank bank;
  bank.id = uuid_id();
  bank.short_name = "CB";
  bank.accounts = {{kLeaf, sdk::types::BankAccountType::DigitalRegulatedMoney}};

  sdk::types::RoleBinding binding;
  binding.id = uuid_id();
  binding.name = "ops";
  binding.role_id = ResourceId::from_str("0a0b");
  binding.subjects = {{1, 2, 3}};

  // Every format, also where the writer refuses a record (CSV of nested lists, YAML of bytes):
  // then the writer's error is the command's.
  for (Format format : kFormats) {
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

TEST_F(GetRun, BankIdsAsUuidOrHexSendTheSameBytes) {
  sdk::types::Bank bank;
  for (const char* id : {"00112233-4455-6677-8899-aabbccddeeff", "00112233445566778899AABBCCDDEEFF"}) {
    EXPECT_CALL(*client, get_bank(kUuidBytes)).WillOnce(Return(bank));
    EXPECT_EQ(run(commands::get::Bank{{ResourceId::from_str(id), Format::Json}}).error, "") << id;
  }
  EXPECT_CALL(*client, get_bank(std::string("\x0a\x0b"))).WillOnce(Return(bank));
  EXPECT_EQ(run(commands::get::Bank{{ResourceId::from_str("0a0b"), Format::Json}}).error, "");
}

TEST_F(GetRun, ActionByTransactionId) {
  sdk::types::Action action;
  action.tx_id = 18446744073709551615u;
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
  for (Format format : {Format::Yaml, Format::Raw, Format::Csv}) {
    EXPECT_CALL(*client, get_action(7)).WillOnce(Return(action));
    expect_printed(run(commands::get::Action{7, format}), printed(action, format), sdk::output::to_string(format));
  }
}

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
    expect_printed(run(commands::get::Role{{uuid_id(), format}}),
                   printed(collections::roles::Role::try_from(role(r42::sdk::Rule::TRANSACT)), format),
                   sdk::output::to_string(format));
  }
  // A verb the command line does not know: the conversion's error, nothing printed.
  EXPECT_CALL(*client, get_role(kUuidBytes)).WillOnce(Return(role(7)));
  ran = run(commands::get::Role{{uuid_id(), Format::Json}});
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.error, "Error: Failed to convert verb: Unknown verb: 7\n");
}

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

TEST_F(GetRun, BlockHeightAndOfflineKeyPrintOneLine) {
  EXPECT_CALL(*client, get_block_height()).WillOnce(Return(18446744073709551615u));
  auto ran = run(commands::get::BlockHeight{});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.out, "18446744073709551615\n");
  EXPECT_CALL(*client, get_offline_key()).WillOnce(Return(std::string("\xff\x00\x01\x02", 4)));
  ran = run(commands::get::OfflineKey{});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.out, "/wABAg==\n");
}

// `get image` and `get transfer` need the program's HTTP client, which this build does not have:
// they check their input and the server address and end with a clear error, sending nothing.
TEST(GetRunOverHttp, ImageAndTransferRefuseBeforeSendingAnything) {
  auto client = std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>();
  Context with_server({}, Endpoint{"http://127.0.0.1:1/", "127.0.0.1:1", false, nullptr}, std::nullopt, context::SignerSetup{},
                      false);
  with_server.set_client(client);
  Context without_server{context::SignerSetup{}};
  without_server.set_client(client);
  auto error_of = [](Context& context, Get get) {
    try {
      Commands::run(Commands{GetCommand{std::move(get)}}, context);
      return std::string();
    } catch (...) {
      return error_report(std::current_exception());
    }
  };
  const std::string missing = "Error: server addr missing\n";
  EXPECT_EQ(error_of(without_server, commands::get::Image{"foo"}), missing);
  EXPECT_EQ(error_of(without_server, commands::get::Transfer{5, true, Format::Json}), missing);
  EXPECT_EQ(error_of(with_server, commands::get::Image{"a b/../c?x"}),
            "Error: the `get image` command is not available in this build yet\n");
  EXPECT_EQ(error_of(with_server, commands::get::Transfer{5, false, Format::Json}),
            "Error: the `get transfer` command is not available in this build yet\n");
  for (const char* name : {"", ".", ".."}) {
    EXPECT_EQ(error_of(with_server, commands::get::Image{name}),
              "Error: invalid image name: \"" + std::string(name) + "\"\n")
        << name;
  }
}

}  // namespace
}  // namespace r42::cli
