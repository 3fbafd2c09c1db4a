// Conversion failures of ledger replies, as the client reports them.
#include "r42/sdk/convert.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "r42/sdk/types/account.hpp"
#include "r42/sdk/types/transfer.hpp"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "types_test_util.hpp"

namespace {

using namespace r42::sdk;
using r42::sdk::types::testing::bytes_of;
using r42::sdk::types::testing::kIssuance;
using r42::sdk::types::testing::kShort;

// Builds an AccountInfo holding only the account id decoded from hex.
model::AccountInfo info(std::string_view id_hex) {
  model::AccountInfo i;
  i.set_account_id(bytes_of(id_hex));
  return i;
}

// "ok", or the kind, text and debug form of the R42Error.
std::string outcome(const std::function<void()>& convert) {
  // Only R42Error is caught, so any other exception escapes and fails the test.
  try {
    convert();
    return "ok";
  } catch (const R42Error& e) {
    return std::string(e.name()) + " / " + e.what() + " / " + e.debug().compact();
  }
}

TEST(IntoView, ConversionErrorsBecomeTheSameCaseOfR42Error) {
  transaction::FinalizedTransfer unknown_state;
  // State value 7 is expected to be rejected as InvalidTransaction.
  unknown_state.set_state(static_cast<transaction::FinalizedTransfer::TransferState>(7));
  const std::vector<model::AccountInfo> second_bad{info(kIssuance), info(kShort)};

  EXPECT_EQ(outcome([&] { into_view<types::AccountInfo>(info(kIssuance)); }), "ok");
  EXPECT_EQ(outcome([&] { into_view<types::AccountInfo>(info(kShort)); }),
            "InvalidAccountId / invalid length for raw ID byte slice / InvalidAccountId(InvalidLen)");
  EXPECT_EQ(outcome([&] { into_view<types::Transfer>(unknown_state); }),
            "InvalidTransaction / Invalid transaction / InvalidTransaction");
  // A failure in the second element gives the same error as converting it alone, and no partial
  // list comes back.
  EXPECT_EQ(outcome([&] { into_views<types::AccountInfo>(second_bad); }),
            "InvalidAccountId / invalid length for raw ID byte slice / InvalidAccountId(InvalidLen)");
  // A list that converts cleanly gives one view per input.
  EXPECT_EQ(into_views<types::AccountInfo>(std::vector<model::AccountInfo>{info(kIssuance)}).size(), 1u);
}

}  // namespace
