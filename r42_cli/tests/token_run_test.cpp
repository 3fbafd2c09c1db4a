// `redeem token` against a double of the ledger client: the transaction it has signed and sent,
// and that nothing is sent when its file cannot be used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/protos/decode.hpp"
#include "r42/sdk/testing/mock_client.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::cli {
namespace {

using commands::Commands;
using commands::RedeemCommand;
using sdk::types::AccountId;
using ::testing::_;
using ::testing::AnyNumber;

namespace tx = sdk::transaction;

const AccountId kLeaf = AccountId::from_str("01800002000000000700000000000003");  // [1, 2; 7]

// Runs `redeem token` through the dispatcher; the error report when it fails.
std::string redeem(const std::string& path, Context& context) {
  try {
    Commands::run(Commands{RedeemCommand{commands::redeem::Token{path, kLeaf}}}, context);
    return "";
  } catch (...) {
    return error_report(std::current_exception());
  }
}

TEST(RedeemRun, SendsTheTokenAsReadWithoutContextIdThroughTheRunsClient) {
  r42::testing::ScratchDir dir;
  tx::RedeemableToken token;
  token.mutable_data()->set_id("0123456789ab");
  token.mutable_data()->add_inputs()->set_input(42);
  token.mutable_signature()->set_signature("sig");
  std::ofstream(dir / "rt.tok", std::ios::binary) << token.SerializeAsString();
  std::ofstream(dir / "bad.tok", std::ios::binary) << std::string("\x0a\x05", 2);

  signing::DynSignerWrapper signer(std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt)));
  auto client = std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>(signer);
  // The run has a context id; the redemption must not carry it.
  Context context({0x0a, 0x0b}, std::nullopt, std::nullopt, context::SignerSetup{}, false);
  context.set_client(client);

  EXPECT_CALL(*client, signer()).Times(AnyNumber());
  sdk::RequestEnvelope sent;
  EXPECT_CALL(*client, create_transaction(_)).WillOnce([&](sdk::RequestEnvelope envelope) {
    sent = envelope;
    tx::TransactionResponse reply;
    reply.set_tx_id(9);
    return reply;
  });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(redeem((dir / "rt.tok").native(), context), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  auto payload = protos::decode<tx::TransactionRequestPayload>(sent.payload());
  EXPECT_EQ(payload.context_id(), "");
  ASSERT_TRUE(payload.data().has_redeem_token());
  EXPECT_EQ(payload.data().redeem_token().token().SerializeAsString(), token.SerializeAsString());
  EXPECT_EQ(payload.data().redeem_token().account_id(), kLeaf.to_be_string());
  EXPECT_TRUE(signing::verify_signature(sent.signature().algorithm(), sent.signature().public_key(), sent.payload(),
                                        sent.signature().signature()));

  // A file that does not decode, or is not there, sends nothing (the strict double would fail).
  EXPECT_EQ(redeem((dir / "bad.tok").native(), context),
            "Error: failed to decode Protobuf message: RedeemableToken.data: buffer underflow\n");
  EXPECT_EQ(redeem((dir / "missing.tok").native(), context),
            "Error: File not found: " + (dir / "missing.tok").native() +
                "\n\nCaused by:\n    No such file or directory\n");
}

}  // namespace
}  // namespace r42::cli
