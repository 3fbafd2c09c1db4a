// The runs of `find` against a double of the ledger client, for the values only a batch file
// can give: both filters at once, or none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/sdk/testing/mock_client.hpp"

namespace r42::cli {
namespace {

using commands::Commands;
using commands::Find;
using commands::FindCommand;
using sdk::builders::NameOrOwnerFilter;
using sdk::builders::PageBuilder;

// The same leaf id the command-line tests show as [1, 2; 5].
const sdk::types::AccountId kLeaf = sdk::types::AccountId::from_str("01800002000000000500000000000003");

// The context hands every command the strict mock, so any client call without an expectation fails
// the test.
class FindRun : public ::testing::Test {
 protected:
  FindRun() { context.set_client(client); }

  // Standard output, then the error report when the run failed.
  std::string run(Find find) {
    // Any exception from the run becomes its report and is appended after the captured output, so
    // a test compares one string; output printed before a throw is kept.
    std::string error;
    ::testing::internal::CaptureStdout();
    try {
      Commands::run(Commands{FindCommand{std::move(find)}}, context);
    } catch (...) {
      error = error_report(std::current_exception());
    }
    return ::testing::internal::GetCapturedStdout() + error;
  }

  std::shared_ptr<::testing::StrictMock<sdk::MockR42CoreClient>> client =
      std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>();
  Context context{context::SignerSetup{}};
};

// The name of a name filter; "owner" for an owner filter.
std::string filter_name(const PageBuilder<NameOrOwnerFilter>& page) {
  // A name filter gives its name; any other filter reads as "owner".
  auto* name = std::get_if<NameOrOwnerFilter::Name>(&page.filter.value);
  return name ? name->name : "owner";
}

TEST_F(FindRun, ANameWinsOverAnOwnerThatIsNotLookedAt) {
  std::string sent;
  EXPECT_CALL(*client, list_account_sets).WillOnce([&](PageBuilder<NameOrOwnerFilter> page) {
    // Records whether the page carried a cursor or a limit; the expected "n " shows that the first
    // listing went out with neither.
    sent += filter_name(page) + (page.last_id || page.limit ? " paged " : " ");
    return std::vector<sdk::types::AccountSet>{};
  });
  EXPECT_CALL(*client, list_account_metadata).WillOnce([&](PageBuilder<NameOrOwnerFilter> page) {
    sent += filter_name(page);
    return std::vector<sdk::types::AccountMetadata>{};
  });
  // Account sets given a name and the owner text "!!": the name is sent and the owner text is
  // never parsed, so the run succeeds with an empty JSON list.
  EXPECT_EQ(run(commands::find::AccountSets{{"n", "!!", sdk::output::Format::Json}}), "[]\n");
  commands::find::accounts::FindAccountArgs metadata;
  metadata.name = "m";
  metadata.owner = sdk::types::PublicKey::from_str("AQID");
  metadata.format = sdk::output::Format::Json;
  // Account metadata given both a name and a valid owner also sends the name.
  EXPECT_EQ(run(commands::find::AccountMetadata{metadata}), "[]\n");
  EXPECT_EQ(sent, "n m");
}

TEST_F(FindRun, TransfersTakeTheAccountOverTheContextAndNeedOneOfThem) {
  commands::find::FindTransferArgs both;
  both.account = kLeaf;
  both.context_id = "zz";
  both.format = sdk::output::Format::Json;
  // With both account and context id the request selects by account, and the unset max_tx_id
  // becomes kMaxTxId.
  EXPECT_CALL(*client, list_transfers).WillOnce([](sdk::builders::TxnFilter<sdk::builders::TransferFilter> f) {
    EXPECT_TRUE(std::holds_alternative<sdk::builders::ByAccount>(f.filter.selector));
    EXPECT_EQ(f.max_tx_id, sdk::builders::kMaxTxId);
    return std::vector<sdk::types::Transfer>{};
  });
  EXPECT_EQ(run(commands::find::Transfers{both}), "[]\n");

  // With neither filter the run fails before any client call, which the strict mock would reject,
  // and the report has no causes.
  EXPECT_EQ(run(commands::find::Transfers{}), "Error: Missing account or context_id filter\n");
}

}  // namespace
}  // namespace r42::cli
