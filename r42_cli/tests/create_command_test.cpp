// The record subcommands of `create` without a process: the documents their arguments build,
// the nested command line of a bank account, the batch-file forms of `create`, their debug
// forms, and what store_create sends through a double of the ledger client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch_entry.hpp"
#include "r42/cli/commands/create.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/protos/decode.hpp"
#include "r42/sdk/testing/mock_client.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/signing/ed25519.hpp"
#include "sdk/document.pb.h"

namespace r42::cli {
namespace {

using commands::BankAccountRefArgs;
using commands::Commands;
using commands::CreateAccountMetadataArgs;
using commands::CreateAccountSetArgs;
using commands::CreateBankArgs;
using commands::CreateCommand;
using commands::RunCommand;
using sdk::types::AccountId;
using sdk::types::hex_encode;
using sdk::types::PublicKey;
using sdk::types::Uuid;
using ::testing::_;
using ::testing::AnyNumber;

// Parsing a well-formed UUID text succeeds, so the dereference holds; its bytes are the hex digits
// in the same order.
const Uuid kId = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");

TEST(CreateRecordBuild, IdOwnerAndFieldsOfTheThreeDocuments) {
  // The same account id is given twice, and the build keeps both copies (accounts_size is 2).
  CreateAccountSetArgs set;
  set.id = kId;
  set.accounts = {AccountId::from_str("01000000000000000000000000000000"),
                  AccountId::from_str("01000000000000000000000000000000")};
  // Builds from a copy, so set can be changed and reused below; "def" is the owner used when the
  // args give none.
  auto doc = CreateAccountSetArgs(set).build_from_options("def");
  EXPECT_EQ(hex_encode(doc.id()), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(doc.owner(), "def");
  ASSERT_EQ(doc.accounts_size(), 2);
  // The 32 hex digits decode to 16 bytes, of which only the first is 1.
  EXPECT_EQ(doc.accounts(1), std::string("\x01") + std::string(15, '\0'));

  // Without an id, a new version-4 id on every build; a given owner wins over the default.
  set.id.reset();
  set.owner = PublicKey({1, 2, 3});
  // The two builds use identical args, so the different ids show that a fresh id is drawn on each
  // build.
  auto a = CreateAccountSetArgs(set).build_from_options("def");
  auto b = CreateAccountSetArgs(set).build_from_options("def");
  EXPECT_NE(a.id(), b.id());
  ASSERT_EQ(a.id().size(), 16u);
  // The high four bits of byte 6 hold the version, 4 for a random UUID.
  EXPECT_EQ(static_cast<unsigned char>(a.id()[6]) >> 4, 4);
  // The top two bits of byte 8 hold the variant, binary 10 for the standard layout.
  EXPECT_EQ(static_cast<unsigned char>(a.id()[8]) >> 6, 2);
  // The given owner is stored as its raw key bytes.
  EXPECT_EQ(a.owner(), "\x01\x02\x03");

  CreateAccountMetadataArgs metadata_args;
  metadata_args.public_name = "P";
  // This build consumes its args through std::move, unlike the copies above.
  auto metadata = std::move(metadata_args).build_from_options("def");
  EXPECT_EQ(metadata.owner(), "def");
  // A name that was never set is built as an empty string.
  EXPECT_EQ(metadata.name(), "");
  EXPECT_EQ(metadata.public_name(), "P");
  EXPECT_EQ(metadata.id().size(), 16u);

  CreateBankArgs bank;
  // Each account ref is its own small command line: the first word stands for a program name, tabs
  // and newlines separate words like spaces, the account type ignores case, and the hex id takes
  // mixed case.
  bank.accounts = {BankAccountRefArgs::from_str("accounts --account-type Cbdc --id 0A0b"),
                   BankAccountRefArgs::from_str("x\t-a\ndrm -i ff")};
  auto built = CreateBankArgs(bank).build_from_options("def");
  ASSERT_EQ(built.accounts_size(), 2);
  // The hex id "0A0b" is stored as the two decoded bytes.
  EXPECT_EQ(built.accounts(0).account_id(), "\x0a\x0b");
  EXPECT_EQ(built.accounts(0).account_type(), sdk::model::BankAccountRef::CBDC);
  EXPECT_EQ(built.accounts(1).account_id(), "\xff");
  EXPECT_EQ(built.accounts(1).account_type(), sdk::model::BankAccountRef::DRM);
  EXPECT_EQ(built.short_name(), "");

  // The first id that is no hex fails the whole build.
  for (const auto& [id, error] : std::vector<std::pair<std::string, std::string>>{
           {"abc", "Odd number of digits"}, {"0x0a", "Invalid character 'x' at position 1"}, {"\"0a\"", ""}}) {
    bank.accounts.push_back(BankAccountRefArgs::from_str("accounts -a drm -i " + id));
    try {
      CreateBankArgs(bank).build_from_options("def");
      // Reached only when the build did not throw.
      ADD_FAILURE() << id;
    } catch (const Error& e) {
      if (!error.empty()) {
        EXPECT_EQ(std::string(e.what()), error);
      }
    }
    // Removes the bad ref so the next case starts from the two good ones.
    bank.accounts.pop_back();
  }
}

// The type written DRM reads as Drm, so type names ignore case here.
TEST(CreateRecordBuild, TheNestedCommandLineOfABankAccount) {
  auto ref = BankAccountRefArgs::from_str("accounts --account-type DRM --id 0a");
  EXPECT_EQ(ref.debug().compact(), "BankAccountRefArgs { account_type: Drm, id: \"0a\" }");
  // Refused texts are those with no leading word, a missing id or type, a repeated --id, a stray
  // word, an unknown type, --help, an empty text, and words separated by a vertical tab, which is
  // not a separator while tab and newline are.
  for (const char* text : {"--account-type cbdc --id 0a", "accounts --id 0a", "accounts --account-type cbdc",
                           "accounts --account-type cbdc --id 0a --id 0b", "accounts -a cbdc -i 0a stray",
                           "accounts -a bank -i 0a", "accounts -a cbdc -i 0a --help", "", "accounts -a\vcbdc -i 0a"}) {
    EXPECT_THROW(BankAccountRefArgs::from_str(text), std::exception) << text;
  }
}

// The debug form of the entry's command, or "no match" when it matches none.
std::string load(const std::string& entry) { return r42::testing::load_entry(entry); }

// A record kind can be named in camel case or by number (2 for accountSet, 3 for bank, 6 for
// image); 13 and kebab-case names are refused. A sequence gives the fields in order:
// if_not_exists, id, accounts, owner. Unknown keys such as nmae are ignored. Account refs take a
// mapping or a [type, id] pair with exact type names. directoryEntry skips the keys comment and 7
// but is refused for the keys true and -1.
TEST(CreateBatch, TheFormsOfTheRecordKinds) {
  // The debug form when every field is left at its default.
  const std::string empty_set =
      "Create { cmd: AccountSet(CreateAccountSetArgs { if_not_exists: false, id: None, accounts: [], owner: None }) }";
  struct Case {
    std::string entry, read;
  };
  for (const auto& c : std::vector<Case>{
           {"{create: {accountSet: {}}}", empty_set},
           {"{create: {2: {}}}", empty_set},
           {"{create: {accountSet: [false, ~, [], ~]}}", empty_set},
           // A field with a default takes no null, in the sequence form either.
           {"{create: {accountSet: [~, ~, [], ~]}}", "no match"},
           {"{create: accountSet}", "no match"},
           {"{create: {accountSet: ~}}", "no match"},
           {"{create: {13: {}}}", "no match"},
           {"{create: {account-set: {}}}", "no match"},
           {"{create: {accountSet: {if_not_exists: ~}}}", "no match"},
           {"{create: {accountSet: {accounts: ~}}}", "no match"},
           {"{create: {accountSet: [~, ~, []]}}", "no match"},
           {"{create: {accountSet: {accounts: ['0100000000000000000000000000000']}}}", "no match"},
           {"{create: {accountSet: {id: 00112233-4455-6677-8899-AABBCCDDEEFF, owner: AQID, accounts: "
            "['01800002000000000500000000000003'], if_not_exists: true}}}",
            "Create { cmd: AccountSet(CreateAccountSetArgs { if_not_exists: true, id: Some(00112233-4455-6677-8899-"
            "aabbccddeeff), accounts: [[1, 2; 5]], owner: Some(PublicKey([1, 2, 3])) }) }"},
           {"{create: {accountMetadata: {name: N, nmae: M}}}",
            "Create { cmd: AccountMetadata(CreateAccountMetadataArgs { if_not_exists: false, id: None, owner: None, "
            "name: Some(\"N\"), public_name: None, profile_image_url: None }) }"},
           {"{create: {accountMetadata: {id: 7}}}", "no match"},
           {"{create: {bank: {}}}", "no match"},
           {"{create: {bank: {accounts: []}}}",
            "Create { cmd: Bank(CreateBankArgs { if_not_exists: false, id: None, owner: None, short_name: None, "
            "display_name: None, accounts: [] }) }"},
           {"{create: {3: {short_name: S, accounts: [{account_type: Drm, id: ff}, [Cbdc, 0a]]}}}",
            "Create { cmd: Bank(CreateBankArgs { if_not_exists: false, id: None, owner: None, short_name: Some(\"S\"), "
            "display_name: None, accounts: [BankAccountRefArgs { account_type: Drm, id: \"ff\" }, BankAccountRefArgs "
            "{ account_type: Cbdc, id: \"0a\" }] }) }"},
           {"{create: {bank: {accounts: [{account_type: drm, id: ff}]}}}", "no match"},
           {"{create: {bank: {accounts: [{account_type: Drm}]}}}", "no match"},
           // An image needs its name only; data and file may both be given (the file wins at run).
           {"{create: {image: {name: n}}}", "Create { cmd: Image { name: \"n\", data: None, file: None } }"},
           {"{create: {6: {name: n, data: YWJj, file: f}}}",
            "Create { cmd: Image { name: \"n\", data: Some(\"YWJj\"), file: Some(\"f\") } }"},
           {"{create: {image: {data: YWJj}}}", "no match"},
           {"{create: {image: {name: n, file: 7}}}", "no match"},
           {"{create: {directoryEntry: {comment: x, 7: y, ledger: {operator: o, url: u}}}}",
            "Create { cmd: DirectoryEntry(Ledger { operator: \"o\", url: \"u\" }) }"},
           {"{create: {directoryEntry: {true: x, ledger: {operator: o, url: u}}}}", "no match"},
           {"{create: {directoryEntry: {-1: x, ledger: {operator: o, url: u}}}}", "no match"},
       }) {
    EXPECT_EQ(load(c.entry), c.read) << c.entry;
  }
}

// A context whose ledger client is a strict double: any call it did not expect fails the test.
struct DoubleContext {
  // The key pair is shared by the client double and, when with_signer is true, by the context. The
  // context id {0x0c} is what the insert test later finds in the payload.
  explicit DoubleContext(bool with_signer)
      : signer(std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt))),
        client(std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>(signer)),
        context(std::vector<std::uint8_t>{0x0c}, std::nullopt, std::nullopt,
                with_signer ? context::SignerSetup{std::nullopt, signer, true} : context::SignerSetup{}, false) {
    // The double replaces the context's client, so any call the test did not expect fails the
    // test.
    context.set_client(client);
  }

  // Returns an empty text on success, or the error report of whatever was thrown, so tests compare
  // outcomes as text.
  std::string run(CreateCommand command) {
    try {
      Commands::run(Commands{std::move(command)}, context);
      return "";
    } catch (...) {
      return error_report(std::current_exception());
    }
  }

  // Declared before client and context because members are initialised in declaration order and
  // both of those use signer.
  signing::DynSignerWrapper signer;
  // StrictMock turns every call without an EXPECT_CALL into a test failure.
  std::shared_ptr<::testing::StrictMock<sdk::MockR42CoreClient>> client;
  Context context;
};

TEST(CreateStore, NothingIsSentWithoutSignerOrWhenTheBuildFails) {
  // No expectations are set on this client, so a refusal that came after any client call would
  // fail the test.
  DoubleContext no_signer(false);
  CreateAccountSetArgs owned;
  owned.owner = PublicKey({1});
  // An owner given in the args does not remove the need for a signer.
  EXPECT_EQ(no_signer.run({owned}), "Error: signer missing\n");

  DoubleContext bad(true);
  CreateBankArgs bank;
  bank.accounts = {BankAccountRefArgs::from_str("a -a cbdc -i 0g")};
  // The hex error of the account id stops the run before anything is sent.
  EXPECT_EQ(bad.run({bank}), "Error: Invalid character 'g' at position 1\n");
}

TEST(CreateStore, OneSignedInsertWithTheRunsContextId) {
  DoubleContext ctx(true);
  // Reading the signer may happen any number of times; only the transaction is counted.
  EXPECT_CALL(*ctx.client, signer()).Times(AnyNumber());
  sdk::RequestEnvelope sent;
  // Exactly one transaction must be sent; its envelope is kept for decoding, and the reply carries
  // tx_id 1.
  EXPECT_CALL(*ctx.client, create_transaction(_)).WillOnce([&](sdk::RequestEnvelope envelope) {
    sent = envelope;
    sdk::transaction::TransactionResponse reply;
    reply.set_tx_id(1);
    return reply;
  });
  ::testing::internal::CaptureStdout();
  CreateAccountMetadataArgs args;
  args.id = kId;
  args.name = "N";
  EXPECT_EQ(ctx.run({args}), "");
  // On success the run prints the document id in hex, followed by a newline.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "00112233445566778899aabbccddeeff\n");

  // The envelope holds the payload as serialized bytes, decoded here to check what the run put
  // inside.
  auto payload = protos::decode<sdk::transaction::TransactionRequestPayload>(sent.payload());
  // The payload carries the context id the DoubleContext was built with.
  EXPECT_EQ(payload.context_id(), "\x0c");
  const auto& ops = payload.data().document_operations().operations();
  ASSERT_EQ(ops.size(), 1);
  EXPECT_EQ(ops[0].insert_document().collection(), "account-metadata");
  sdk::model::AccountMetadata doc;
  ASSERT_TRUE(doc.ParseFromString(ops[0].insert_document().document()));
  // With no owner in the args, the stored owner is the public key of the context's signer.
  EXPECT_EQ(doc.owner(), std::string(ctx.context.signer().public_key()));
  EXPECT_EQ(doc.name(), "N");
}

}  // namespace
}  // namespace r42::cli
