// `create account` and `create transfer` without a process: their command lines, batch-file
// forms and debug forms, and what they send through a double of the ledger client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch_entry.hpp"
#include "command_forms.hpp"
#include "r42/cli/commands/create.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/protos/decode.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/testing/mock_client.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::cli {
namespace {

using commands::Commands;
using commands::CreateCommand;
using commands::CreateLedgerAccountArgs;
using commands::CreateTransferArgs;
using sdk::types::AccountId;
using ::testing::_;
using ::testing::AnyNumber;
using ::testing::Return;

// Unlike kB, this id contains letters, so YAML reads it as a string without quotes. The trailing
// comments give the debug form that the parsed id prints as.
const std::string kA = "ca923456000000000000000000000002";  // [202, 1193046]
// This id is decimal digits only, so every batch entry that uses it puts it in single quotes. The
// one case that leaves it bare expects "no match".
const std::string kB = "01800002000000000000000000000002";  // [1, 2]

// This is the debug text of the eight account fields between `id` and `code` when none of them is
// set. Cases join it between their own prefix and suffix, so its trailing ", " is part of the
// expected string.
const std::string kNoAccountFields =
    "owner: None, name: None, public_name: None, profile_image_url: None, parent_account: None, frozen: false, "
    "issuance: false, ";

// Each case pairs an argument vector with the text `parsed` returns for it. That text is either
// the debug form of the parsed command or "exit 2: error: ..." when parsing fails. The cases pin
// down several rules: `--code` and `--decimals` each require the other, a parent account excludes
// `--code`, decimals must fit 32 unsigned bits, holding limit and amount must fit 64, and amount
// must be an integer.
TEST(CreateLedgerForms, CommandLines) {
  using r42::cli::testing::parsed;
  // This is one command line and its expected reading.
  struct Case {
    std::vector<std::string> args;
    std::string read;
  };
  // The cases run in order through one loop, so a failure does not stop the later cases from being
  // checked.
  for (const auto& c : std::vector<Case>{
           {{"create", "account", "--code", "USD", "-d", "2"},
            "Create { cmd: Account(CreateLedgerAccountArgs { id: None, " + kNoAccountFields +
                "code: Some(\"USD\"), decimals: Some(2), description: None, holding_limit: None }) }"},
           // Every hidden alias.
           {{"c", "la", "--id", kA, "-o", "AQID", "--name", "N", "--pn", "P", "--pi", "U", "-f", "-i", "--cc", "E",
             "-d", "4294967295", "--desc", "D", "--hl", "18446744073709551615"},
            "Create { cmd: Account(CreateLedgerAccountArgs { id: Some([202, 1193046]), owner: Some(PublicKey([1, 2, "
            "3])), name: Some(\"N\"), public_name: Some(\"P\"), profile_image_url: Some(\"U\"), parent_account: None, "
            "frozen: true, issuance: true, code: Some(\"E\"), decimals: Some(4294967295), description: Some(\"D\"), "
            "holding_limit: Some(18446744073709551615) }) }"},
           {{"create", "account", "--pa", kB, "--limit", "0"},
            "Create { cmd: Account(CreateLedgerAccountArgs { id: None, owner: None, name: None, public_name: None, "
            "profile_image_url: None, parent_account: Some([1, 2]), frozen: false, issuance: false, code: None, "
            "decimals: None, description: None, holding_limit: Some(0) }) }"},
           {{"create", "account"},
            "Create { cmd: Account(CreateLedgerAccountArgs { id: None, " + kNoAccountFields +
                "code: None, decimals: None, description: None, holding_limit: None }) }"},
           {{"create", "account", "--code", "USD"},
            "exit 2: error: the argument '--code <CODE>' requires '--decimals <DECIMALS>'"},
           {{"create", "account", "-d", "2"}, "exit 2: error: the argument '--decimals <DECIMALS>' requires '--code <CODE>'"},
           {{"create", "account", "--description", "x", "--code", "U"},
            "exit 2: error: the argument '--code <CODE>' requires '--decimals <DECIMALS>'"},
           {{"create", "account", "--parent", kA, "--code", "U", "-d", "2"},
            "exit 2: error: the argument '--parent-account <PARENT_ACCOUNT>' cannot be used with '--code <CODE>'"},
           {{"create", "account", "--code", "U", "-d", "4294967296"},
            "exit 2: error: invalid value '4294967296' for '--decimals <DECIMALS>': number too large to fit in target "
            "type"},
           {{"create", "account", "--id", "ca92"},
            "exit 2: error: invalid value 'ca92' for '--id <ID>': invalid length for raw ID byte slice"},
           {{"create", "t", "-f", kA, "-t", kB, "-a", "100", "-m", "hi", "--contract", "c.bin", "-r", "-n"},
            "Create { cmd: Transfer(CreateTransferArgs { from_account: [202, 1193046], to_account: [1, 2], amount: 100, "
            "memo: Some(\"hi\"), contract: Some(\"c.bin\"), rebalance: true, no_commit: true }) }"},
           {{"create", "transfer", "--from-account", kA, "--to-account", kB, "--amount", "18446744073709551615"},
            "Create { cmd: Transfer(CreateTransferArgs { from_account: [202, 1193046], to_account: [1, 2], amount: "
            "18446744073709551615, memo: None, contract: None, rebalance: false, no_commit: false }) }"},
           {{"create", "transfer", "-f", kA, "-t", kB},
            "exit 2: error: the following required argument was not provided: --amount <AMOUNT>"},
           {{"create", "transfer", "-f", kA, "-t", kB, "-a", "1.5"},
            "exit 2: error: invalid value '1.5' for '--amount <AMOUNT>': invalid digit found in string"},
       }) {
    // The last argument is streamed to label a failure. It is only a hint, since several cases end
    // with the same argument.
    EXPECT_EQ(parsed(c.args), c.read) << c.args.back();
  }
}

// `load_entry` reads one batch entry through the full entry recognition and returns "no match"
// when no form accepts it. The cases show several things: a command may be keyed by its name or by
// a number, a transfer also reads as a positional sequence, an account record is taken without the
// command line's cross-field rules, and a transfer needs both `rebalance` and `no_commit` present
// and not null.
TEST(CreateLedgerForms, BatchEntries) {
  // An account id of digits alone must be quoted, or YAML reads a number.
  const std::string transfer = "from_account: " + kA + ", to_account: '" + kB + "', amount: 5";
  // The map form with `rebalance: false, no_commit: true` and the eight-element sequence form must
  // both produce exactly this text.
  const std::string read_transfer =
      "Create { cmd: Transfer(CreateTransferArgs { from_account: [202, 1193046], to_account: [1, 2], amount: 5, "
      "memo: None, contract: None, rebalance: false, no_commit: true }) }";
  // This is one YAML entry and its expected reading, or "no match".
  struct Case {
    std::string entry, read;
  };
  // The "no match" cases below are, in order: an account decimals value one past the 32-bit limit,
  // a null bool, a short id, a bare name, and then transfer entries with a bare all-digit id, a
  // missing flag, a null flag, a missing account, or a negative amount.
  for (const auto& c : std::vector<Case>{
           {"{create: {account: {}}}", "Create { cmd: Account(CreateLedgerAccountArgs { id: None, " + kNoAccountFields +
                                           "code: None, decimals: None, description: None, holding_limit: None }) }"},
           // No rule between fields holds here: the run meets the record as it comes.
           {"{create: {0: {id: " + kA + ", parent_account: '" + kB + "'" +
                ", frozen: true, code: USD, decimals: 4294967295, holding_limit: 7}}}",
            "Create { cmd: Account(CreateLedgerAccountArgs { id: Some([202, 1193046]), owner: None, name: None, "
            "public_name: None, profile_image_url: None, parent_account: Some([1, 2]), frozen: true, issuance: false, "
            "code: Some(\"USD\"), decimals: Some(4294967295), description: None, holding_limit: Some(7) }) }"},
           {"{create: {account: {decimals: 4294967296}}}", "no match"},
           {"{create: {account: {frozen: ~}}}", "no match"},
           {"{create: {account: {id: ca92}}}", "no match"},
           {"{create: account}", "no match"},
           {"{create: {transfer: {" + transfer + ", rebalance: false, no_commit: true}}}", read_transfer},
           {"{create: {11: [" + kA + ", '" + kB + "', 5, ~, ~, false, true]}}", read_transfer},
           {"{create: {transfer: {from_account: " + kA + ", to_account: " + kB +
                ", amount: 5, rebalance: false, no_commit: false}}}",
            "no match"},
           {"{create: {transfer: {" + transfer + ", memo: m, contract: c, rebalance: true, no_commit: false}}}",
            "Create { cmd: Transfer(CreateTransferArgs { from_account: [202, 1193046], to_account: [1, 2], amount: 5, "
            "memo: Some(\"m\"), contract: Some(\"c\"), rebalance: true, no_commit: false }) }"},
           {"{create: {transfer: {" + transfer + ", no_commit: false}}}", "no match"},
           {"{create: {transfer: {" + transfer + ", rebalance: false}}}", "no match"},
           {"{create: {transfer: {" + transfer + ", rebalance: ~, no_commit: false}}}", "no match"},
           {"{create: {transfer: {from_account: " + kA + ", amount: 5, rebalance: false, no_commit: false}}}",
            "no match"},
           {"{create: {transfer: {from_account: " + kA + ", to_account: '" + kB +
                "', amount: -5, rebalance: false, no_commit: false}}}",
            "no match"},
           {"{create: transfer}", "no match"},
       }) {
    // The entry itself labels a failure, because several expected readings repeat.
    EXPECT_EQ(r42::testing::load_entry(c.entry), c.read) << c.entry;
  }
}

// A context whose ledger client is a strict double: any call it did not expect fails the test.
struct DoubleContext {
  // Each instance makes a fresh Ed25519 key pair. The strict client double and the context share
  // that signer. The context id defaults to empty; the rebalance test passes one byte and checks
  // that it reaches the sent payload.
  explicit DoubleContext(std::vector<std::uint8_t> context_id = {})
      : signer(std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt))),
        client(std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>(signer)),
        context(std::move(context_id), std::nullopt, std::nullopt, context::SignerSetup{std::nullopt, signer, true},
                false) {
    // Installing the double means every request the command makes lands on the strict mock instead
    // of a real connection.
    context.set_client(client);
    // Commands may ask for the signer any number of times. Without this line, the strict mock
    // would fail on the first such call.
    EXPECT_CALL(*client, signer()).Times(AnyNumber());
  }

  // The error report of the run, empty on success; standard output in `out`.
  std::string run(commands::Create command) {
    ::testing::internal::CaptureStdout();
    // The report stays empty when `Commands::run` returns normally, which is how callers tell
    // success apart.
    std::string report;
    try {
      // The command is wrapped as a top-level `Commands` value and run against the shared context,
      // so it goes through the same dispatch as the binary does.
      Commands::run(Commands{CreateCommand{std::move(command)}}, context);
    } catch (...) {
      // Any exception, including a mock's own failure thrown as an error, is turned into the
      // "Error: ...\n" text that the tests compare.
      report = error_report(std::current_exception());
    }
    // Standard output is collected on both paths. What a command printed before failing still
    // lands in `out`, and the test of an account printed despite a failed send relies on that.
    out = ::testing::internal::GetCapturedStdout();
    return report;
  }

  // Every transaction sent answers `reply`; each payload is kept in `sent`.
  void answer(sdk::transaction::TransactionResponse reply) {
    // `WillRepeatedly` answers any number of transactions. `reply` is captured by value so it
    // outlives the caller's local, and `this` is captured so the lambda can append to `sent`.
    EXPECT_CALL(*client, create_transaction(_)).WillRepeatedly([this, reply](sdk::RequestEnvelope envelope) {
      // The envelope's payload bytes are decoded back into the request type, so tests check the
      // fields the command built rather than raw bytes.
      sent.push_back(protos::decode<sdk::transaction::TransactionRequestPayload>(envelope.payload()));
      return reply;
    });
  }

  // Members initialise in declaration order, and the constructor hands `signer` to both `client`
  // and `context`. `signer` must therefore stay declared above them.
  signing::DynSignerWrapper signer;
  // The context holds this pointer too. Expectations set through it after construction still apply
  // to the calls the command makes.
  std::shared_ptr<::testing::StrictMock<sdk::MockR42CoreClient>> client;
  Context context;
  // This holds standard output captured by the last `run`.
  std::string out;
  // This holds the decoded payload of every transaction sent, across all runs of this context, in
  // order.
  std::vector<sdk::transaction::TransactionRequestPayload> sent;
};

// The account has only an id and a balance. The rebalance test uses it as the `get_account` answer
// for the source account kA.
sdk::types::Account account_with_balance(std::uint64_t balance) {
  sdk::types::Account account;
  account.id = AccountId::from_str(kA);
  account.balance = balance;
  return account;
}

// `[[noreturn]]` lets the lambda in the failed-send test return `reply` on every other path
// without the compiler expecting a value after the throw.
[[noreturn]] void throw_status(sdk::StatusCode code) { sdk::R42Error::raise(sdk::R42Error(sdk::RpcStatus(code, "x"))); }

TEST(CreateLedgerRun, TheInstrumentIsCheckedBeforeAnythingIsSent) {
  // No answer is installed yet, so the strict mock fails the test if either refused run sends a
  // transaction.
  DoubleContext ctx;
  // All optional fields start unset: no code, no decimals, no parent.
  CreateLedgerAccountArgs args;
  EXPECT_EQ(ctx.run(args), "Error: Instrument code missing\n");
  // Only a record that no command line makes gets this far.
  args.code = "USD";
  // The command line pairs `--code` with `--decimals`, so only a record built directly can reach
  // the check for missing decimals.
  EXPECT_EQ(ctx.run(args), "Error: Instrument decimals missing\n");
  // A parent needs no instrument; whatever instrument the record holds is not sent.
  args.parent_account = AccountId::from_str(kB);
  // The reply names kA as the created account, in its big-endian byte form. The run prints that id
  // back as hex.
  sdk::transaction::TransactionResponse reply;
  reply.set_account_created(AccountId::from_str(kA).to_be_string());
  ctx.answer(reply);
  EXPECT_EQ(ctx.run(args), "");
  EXPECT_EQ(ctx.out, kA + "\n");
  // Exactly one transaction must have been sent for one account.
  ASSERT_EQ(ctx.sent.size(), 1u);
  // The record still holds code "USD", but no instrument appears in the request once a parent is
  // set.
  EXPECT_FALSE(ctx.sent[0].data().create_ledger_account().has_instrument());
}

// The command first asks the ledger for the requested id. Only a not-found answer, whether an RPC
// `NotFound` or an HTTP 404, leads on to creation. Any other error, from a denied or unavailable
// service to a failed request, ends the run with an error and nothing printed.
TEST(CreateLedgerRun, OnlyAnAccountTheLedgerDoesNotKnowIsCreatedAnew) {
  struct Case {
    std::string what;
    sdk::R42Error error;
    bool created;
  };
  // The URL only fills in the HTTP error values. Nothing connects to it, because every call goes
  // to the double.
  const std::string url = "http://127.0.0.1:1/accounts/x";
  for (const auto& c : std::vector<Case>{
           {"NotFound", sdk::R42Error(sdk::RpcStatus(sdk::StatusCode::NotFound, "x")), true},
           {"404", sdk::R42Error(sdk::HttpError::status(404, url)), true},
           {"Unavailable", sdk::R42Error(sdk::RpcStatus(sdk::StatusCode::Unavailable, "x")), false},
           {"PermissionDenied", sdk::R42Error(sdk::RpcStatus(sdk::StatusCode::PermissionDenied, "x")), false},
           {"500", sdk::R42Error(sdk::HttpError::status(500, url)), false},
           {"transport", sdk::R42Error(sdk::HttpError(sdk::HttpError::Kind::Request, url)), false},
       }) {
    // A fresh context per case keeps each case's expectations and captured output separate.
    DoubleContext ctx;
    // `get_account` must be called exactly once, with kA. It raises the case's error instead of
    // returning an account.
    EXPECT_CALL(*ctx.client, get_account(AccountId::from_str(kA)))
        .WillOnce([&c](AccountId) -> sdk::types::Account { sdk::R42Error::raise(c.error); });
    // The answer is installed only where creation is expected. In the other cases, any
    // `create_transaction` call hits the strict mock and fails the test.
    if (c.created) {
      sdk::transaction::TransactionResponse reply;
      reply.set_account_created(AccountId::from_str(kB).to_be_string());
      ctx.answer(reply);
    }
    // The id, code and decimals are set so that the instrument checks pass and the lookup of the
    // existing id is what decides the outcome.
    CreateLedgerAccountArgs args;
    args.id = AccountId::from_str(kA);
    args.code = "USD";
    args.decimals = 2;
    EXPECT_EQ(ctx.run(args).empty(), c.created) << c.what;
    // The printed id is kB, taken from the reply, not the requested kA. The output echoes what the
    // ledger reports it created.
    EXPECT_EQ(ctx.out, c.created ? kB + "\n" : "") << c.what;
  }
}

TEST(CreateLedgerRun, TheNewAccountsIdIsPrintedWhenTheDocumentFailsToBeSent) {
  DoubleContext ctx;
  sdk::transaction::TransactionResponse reply;
  reply.set_account_created(AccountId::from_str(kB).to_be_string());
  // The counter lives outside the lambda, which captures it by reference, so it counts calls
  // across the whole run.
  int calls = 0;
  EXPECT_CALL(*ctx.client, create_transaction(_)).WillRepeatedly([&](sdk::RequestEnvelope) {
    // The first transaction, which creates the account, succeeds. This run sends a second
    // transaction, and that one fails with `Unavailable`.
    if (++calls == 2) throw_status(sdk::StatusCode::Unavailable);
    return reply;
  });
  CreateLedgerAccountArgs args;
  args.code = "USD";
  args.decimals = 2;
  // A public name is set on top of the instrument, and the run then sends the second transaction.
  args.public_name = "P";
  ::testing::internal::CaptureStderr();
  auto report = ctx.run(args);
  auto err = ::testing::internal::GetCapturedStderr();
  // The report is a generic failure, yet standard output below still carries the new id from the
  // first reply.
  EXPECT_EQ(report, "Error: failed resource creation\n");
  EXPECT_EQ(ctx.out, kB + "\n");
  EXPECT_TRUE(err.starts_with("Err status: Unavailable")) << err;
  EXPECT_TRUE(err.ends_with("\nCreated ledger account\n")) << err;
}

// With `rebalance`, the amount argument is a target balance for the source account kA. The fetched
// balance decides the direction and the size of the move. For example, balance 800 with target 500
// moves 300 from kA to kB, and balance 200 with target 500 moves 300 from kB to kA. A target of 0
// moves the whole balance, and the last case shows that a 64-bit maximum target survives the
// subtraction from 0.
TEST(CreateTransferRun, RebalanceDecidesDirectionAndAmount) {
  struct Case {
    std::uint64_t balance, target;
    std::string from, to;
    std::uint64_t moved;
  };
  for (const auto& c : std::vector<Case>{{800, 500, kA, kB, 300},
                                         {200, 500, kB, kA, 300},
                                         {800, 0, kA, kB, 800},
                                         {0, UINT64_MAX, kB, kA, UINT64_MAX}}) {
    // The one-byte context id is expected to be copied unchanged into the sent payload.
    DoubleContext ctx({0x0c});
    // Only kA's balance is fetched, and only once per run.
    EXPECT_CALL(*ctx.client, get_account(AccountId::from_str(kA))).WillOnce(Return(account_with_balance(c.balance)));
    sdk::transaction::TransactionResponse reply;
    // The transaction id in the reply is what the run prints.
    reply.set_tx_id(42);
    ctx.answer(reply);
    // The arguments are positional: from, to, target, memo, contract, rebalance true, no_commit
    // false.
    CreateTransferArgs args{AccountId::from_str(kA), AccountId::from_str(kB), c.target, std::nullopt, std::nullopt,
                            true, false};
    EXPECT_EQ(ctx.run(args), "");
    EXPECT_EQ(ctx.out, "42\n");
    ASSERT_EQ(ctx.sent.size(), 1u);
    EXPECT_EQ(ctx.sent[0].context_id(), "\x0c");
    // Only the first step is read, and the expected `from`, `to` and amount values are checked
    // against it.
    const auto& step = ctx.sent[0].data().transfer().transfer_steps(0);
    EXPECT_EQ(sdk::types::hex_encode(step.from_account_id()), c.from);
    EXPECT_EQ(sdk::types::hex_encode(step.to_account_id()), c.to);
    EXPECT_EQ(step.amount(), c.moved);
    // No memo was given, so the step must carry no metadata.
    EXPECT_EQ(step.metadata_size(), 0);
  }

  // The balance already equals the target of 0. Nothing is sent, because the strict mock has no
  // transaction expectation, and nothing is printed.
  DoubleContext ctx;
  EXPECT_CALL(*ctx.client, get_account(_)).WillOnce(Return(account_with_balance(0)));
  // The contract file does not exist. The run still succeeds, which shows that a zero-move
  // rebalance returns before the contract is read.
  CreateTransferArgs args{AccountId::from_str(kA), AccountId::from_str(kB), 0, std::nullopt, "missing.bin", true, false};
  EXPECT_EQ(ctx.run(args), "");
  EXPECT_EQ(ctx.out, "");
}

TEST(CreateTransferRun, AContractIsDecodedBeforeTheContextIdIsRefused) {
  // The scratch directory gives the contract file a private path for this test.
  r42::testing::ScratchDir dir;
  // These two bytes are expected to fail Protobuf decoding.
  std::ofstream(dir / "bad.bin", std::ios::binary) << std::string("\x0a\x05", 2);
  // A context id is set, which the run refuses to combine with a contract. The test checks which
  // of the two problems is reported first.
  DoubleContext ctx({0x0c});
  // Without rebalance, no balance is fetched. No answer is installed, so both runs must fail
  // before anything is sent.
  CreateTransferArgs args{AccountId::from_str(kA), AccountId::from_str(kB), 1, std::nullopt,
                          (dir / "bad.bin").native(), false, false};
  // A decode error wins over the context-id refusal, so the contract is decoded first. The
  // streamed `ctx.run(args)` runs the command again only to show the text on failure.
  EXPECT_TRUE(ctx.run(args).starts_with("Error: failed to decode Protobuf message: ")) << ctx.run(args);
  // `trunc` replaces the file. These three bytes decode, so the run now reaches the context-id
  // check.
  std::ofstream(dir / "bad.bin", std::ios::binary | std::ios::trunc) << std::string("\x0a\x01x", 3);
  EXPECT_EQ(ctx.run(args), "Error: Adding a contract to a transfer would override the provided context id\n");
}

}  // namespace
}  // namespace r42::cli
