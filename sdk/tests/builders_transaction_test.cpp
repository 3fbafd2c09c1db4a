// The write builders and the exact transaction-data messages each becomes.
#include "r42/sdk/builders/transaction.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "builders_test_util.hpp"
#include "r42/sdk/builders/ctx.hpp"
#include "sdk/metadata.pb.h"

namespace {

using namespace r42::sdk::builders;
using namespace r42::sdk::testing;


template <class Builder>
std::string message(Builder builder) {
  return wire(std::move(builder).into_message());
}

r42::sdk::transaction::Instrument instrument(std::string code, std::uint32_t places,
                                             std::string description) {
  r42::sdk::transaction::Instrument i;
  i.set_code(std::move(code));
  i.set_decimal_places(places);
  i.set_description(std::move(description));
  return i;
}

TEST(AccountBuilder, CreateLedgerAccount) {
  // No parent asks for a root account: parent_id stays empty and is not written.
  EXPECT_EQ(message(AccountBuilder{}), "");
  EXPECT_EQ(message(AccountBuilder{.parent = kB}), "0a 10 " + B);
  EXPECT_EQ(message(AccountBuilder{.parent = kA,
                                   .instrument = instrument("USD", 2, "dollar"),
                                   .balance_limit = 1000,
                                   .issuance = true,
                                   .frozen = true}),
            "0a 10 " + A +
                " 10 01 18 01 22 0f 0a 03 55 53 44 10 02 1a 06 64 6f 6c 6c 61 72 28 e8 07");
  // A set instrument is present even when all its fields are defaults.
  EXPECT_EQ(message(AccountBuilder{.instrument = r42::sdk::transaction::Instrument{}}), "22 00");
}

TEST(ActionBuilder, InvokeAction) {
  // Without a target the action is for any account: Target {any_account} = 22 02 12 00.
  EXPECT_EQ(message(ActionBuilder("pay", kA)), "0a 03 70 61 79 1a 10 " + A + " 22 02 12 00");
  // The second payload replaces the first.
  EXPECT_EQ(message(ActionBuilder("pay", kA).target(kB).payload("x").payload("yz")),
            "0a 03 70 61 79 1a 10 " + A + " 22 12 0a 10 " + B + " 2a 02 79 7a");

  ActionBuilder builder("", kB);
  builder.payload("");
  EXPECT_EQ(message(builder), "1a 10 " + B + " 22 02 12 00");
}

TEST(StepBuilder, MetadataKeepsOrderAndExactTypeUrls) {
  r42::sdk::metadata::Contract contract;
  contract.set_transactions("\x01");
  const auto step = StepBuilder(kA, kB, 5)
                        .metadata(r42::protos::metadata::memo("hi"))
                        .metadata(contract)
                        .into_message();
  // No "type.googleapis.com/" in front: readers match the type URL exactly.
  EXPECT_EQ(wire(step), "0a 10 " + A + " 12 10 " + B + " 20 05" +
                            " 3a 1d 0a 15 " + spaced_hex("r42.sdk.metadata.Memo") +
                            " 12 04 0a 02 68 69" +
                            " 3a 20 0a 19 " + spaced_hex("r42.sdk.metadata.Contract") +
                            " 12 03 0a 01 01");
}

TEST(TransferBuilder, CreateTransfer) {
  // An empty transfer is not refused here.
  EXPECT_EQ(message(TransferBuilder()), "");

  const std::string ab = "0a 26 0a 10 " + A + " 12 10 " + B + " 20 05";
  const std::string ba = "0a 26 0a 10 " + B + " 12 10 " + A + " 20 07";
  Ctx<TransferBuilder> ctx{TransferBuilder().step(StepBuilder(kA, kB, 5)), "ctx"};
  ctx.builder.step(StepBuilder(kB, kA, 7));
  EXPECT_EQ(message(std::move(ctx.builder)), ab + " " + ba);
  EXPECT_EQ(ctx.context_id, "ctx");
}

}  // namespace
