// `update` and `delete` without a process: what their command lines and batch-file entries read
// as, and the document operations built from them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "batch_entry.hpp"
#include "r42/cli/batch/document.hpp"
#include "command_forms.hpp"
#include "r42/cli/commands/delete.hpp"
#include "r42/cli/commands/update.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/testing/mock_client.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/signing/ed25519.hpp"
#include "sdk/document.pb.h"

namespace r42::cli {
namespace {

using commands::DeleteCommand;
using commands::DeleteKind;
using commands::UpdateAccountSetArgs;
using commands::UpdateBankArgs;
using commands::UpdateRoleArgs;
using commands::UpdateRoleBindingArgs;
using sdk::types::hex_encode;
using sdk::types::Uuid;
using testing::parsed;
using Args = std::vector<std::string>;

// Canonical hyphenated lowercase UUID text; it serves both as input and as the expected rendering,
// so every other accepted spelling of the id must render back to exactly this form.
const std::string U = "00112233-4455-6677-8899-aabbccddeeff";
// Dereferenced without a check, so every test here depends on U parsing; the same id is the
// primary key in the build tests.
const Uuid kId = *Uuid::parse(U);
// Thirty-two hex digits; the refused cases cut one digit (substr(1)) or add one ("0") to show that
// any other length fails.
const std::string kAccount = "01800002000000000500000000000003";  // [1, 2; 5]

// One command line and what it should read as: the command's debug rendering, or "exit 2: "
// followed by the parser's message.
struct Case {
  Args args;
  std::string read;
};

TEST(UpdateCommandLine, WhatEachSubcommandReads) {
  // Every optional field is None; the first four cases share this text, so a bare hex id, a braced
  // id and a urn:uuid id, with upper- or lowercase digits, must all come out as the hyphenated
  // lowercase U.
  const std::string none_metadata = "Update { cmd: AccountMetadata(UpdateAccountArgs { id: " + U +
                                    ", owner: None, name: None, public_name: None, profile_image_url: None }) }";
  // Cases cover each update subcommand under its long name and its short alias, including the
  // numeric edges: decimals at 4294967295 and a transfer id at 18446744073709551615 are accepted,
  // and the second -a of account-set gives a second list element.
  for (const auto& c : std::vector<Case>{
           {{"update", "account-metadata", U}, none_metadata},
           // Every text form of a UUID, in either case.
           {{"u", "a", "00112233445566778899AABBCCDDEEFF"}, none_metadata},
           {{"update", "a", "{" + U + "}"}, none_metadata},
           {{"update", "a", "urn:uuid:" + U}, none_metadata},
           {{"update", "a", U, "-o", "@@", "-n", "N", "--pn", "P", "--image", "I"},
            "Update { cmd: AccountMetadata(UpdateAccountArgs { id: " + U +
                ", owner: Some(\"@@\"), name: Some(\"N\"), public_name: Some(\"P\"), "
                "profile_image_url: Some(\"I\") }) }"},
           // A hidden alias is the option itself: given with its long name, it is given twice.
           {{"update", "a", U, "--pi", "I", "--public-name", "P", "--profile-image-url", "J"},
            "exit 2: error: the argument '--profile-image-url <PROFILE_IMAGE_URL>' cannot be used multiple times"},
           {{"update", "as", U},
            "Update { cmd: AccountSet(UpdateAccountSetArgs { id: " + U + ", accounts: None, owner: None }) }"},
           {{"update", "account-set", U, "-a", kAccount, "--accounts", "01000000000000000000000000000000"},
            "Update { cmd: AccountSet(UpdateAccountSetArgs { id: " + U +
                ", accounts: Some([[1, 2; 5], [1]]), owner: None }) }"},
           // --name of a bank is its short name.
           {{"update", "b", U, "--name", "S", "--dn", "D", "-a", "x -a drm -i 0A"},
            "Update { cmd: Bank(UpdateBankArgs { id: " + U +
                ", owner: None, short_name: Some(\"S\"), display_name: Some(\"D\"), accounts: [BankAccountRefArgs { "
                "account_type: Drm, id: \"0A\" }] }) }"},
           {{"update", "r", U},
            "Update { cmd: Role(UpdateRoleArgs { id: " + U + ", name: None, owner: None, rule: [] }) }"},
           {{"update", "role", U, "-r", "rule -c roles -v Read -v Delete", "-n", "N"},
            "Update { cmd: Role(UpdateRoleArgs { id: " + U +
                ", name: Some(\"N\"), owner: None, rule: [RuleArgs { instances: None, excluded_instances: None, "
                "collection: \"roles\", verbs: [Read, Delete] }] }) }"},
           {{"update", "rb", U, "--subject", "AQID", "--subjs", "BAUG", "--exps", R"({"roles":"x"})", "-r", U},
            "Update { cmd: RoleBinding(UpdateRoleBindingArgs { id: " + U +
                ", name: None, owner: None, role: Some(" + U +
                "), subject: Some([\"AQID\", \"BAUG\"]), expressions: Some(Expression({\"roles\": \"x\"})) }) }"},
           {{"update", "la", kAccount, "-f", "false", "--cs", "USD", "-d", "4294967295", "--desc", "x", "--hl", "0"},
            "Update { cmd: Account(UpdateLedgerAccountArgs { id: [1, 2; 5], freeze: Some(false), code: Some(\"USD\"), "
            "decimals: Some(4294967295), description: Some(\"x\"), holding_limit: Some(0) }) }"},
           {{"update", "account", kAccount},
            "Update { cmd: Account(UpdateLedgerAccountArgs { id: [1, 2; 5], freeze: None, code: None, decimals: None, "
            "description: None, holding_limit: None }) }"},
           {{"update", "t", "-i", "18446744073709551615", "--state", "reject"},
            "Update { cmd: Transfer(UpdateTransferArgs { id: 18446744073709551615, state: Reject }) }"},
       }) {
    // The last argument is streamed so a failing row can be told apart in the output.
    EXPECT_EQ(parsed(c.args), c.read) << c.args.back();
  }
}

// Only the "exit 2: " prefix is checked, not the message, so these rows pin down refusal and
// nothing about its wording. The ledger-account rows show that description, code or decimals
// alone, or decimals above 4294967295, are refused on the command line.
TEST(UpdateCommandLine, LinesThatAreRefused) {
  for (const Args& args : std::vector<Args>{
           {"update"},
           {"update", "role"},
           {"update", "nothing", U},
           {"update", "a", "not-a-uuid"},
           {"update", "a", U, "-n", "a", "-n", "b"},
           {"update", "a", U, "stray"},
           {"update", "rb", U, "-e", "{}", "-e", "{}"},
           {"update", "rb", U, "-e", "[1]"},
           {"update", "rb", U, "-r", "xyz"},
           {"update", "as", U, "-a", kAccount.substr(1)},
           {"update", "as", U, "-a", kAccount + "0"},
           {"update", "r", U, "-r", "rule -c r -v read"},
           {"update", "b", U, "-a", "accounts --id 0a"},
           {"update", "la", "xyz"},
           {"update", "la", kAccount, "--desc", "x"},
           {"update", "la", kAccount, "--code", "USD"},
           {"update", "la", kAccount, "-d", "2"},
           {"update", "la", kAccount, "-d", "2", "--desc", "x"},
           {"update", "la", kAccount, "--code", "USD", "-d", "4294967296"},
           {"update", "la", kAccount, "-f", "yes"},
           {"update", "la", kAccount, "-l", "-1"},
           {"update", "la", kAccount, "-f", "true", "-f", "false"},
           {"update", "t", "-i", "1", "--state", "Accept"},
           {"update", "t", "--state", "reject"},
           {"update", "t", "-i", "1"},
       }) {
    // parsed returns text in both cases, so a line that is wrongly accepted shows its rendering in
    // the failure message.
    auto read = parsed(args);
    EXPECT_TRUE(read.starts_with("exit 2: ")) << args.back() << ": " << read;
  }
}

// Delete ids may be a UUID or hex of any even length: "0A0b" becomes the bytes 0x0a 0x0b, rendered
// as Hex(b"\n\x0b") because 0x0a prints as a newline escape. "abc", with an odd digit count, gets
// the same refusal as non-hex text.
TEST(DeleteCommandLine, KindsAliasesAndIds) {
  for (const auto& c : std::vector<Case>{
           {{"delete", "as", "00112233445566778899AABBCCDDEEFF"},
            "Delete { cmd: AccountSet(DeleteStoreItemArgs { id: Uuid(" + U + ") }) }"},
           {{"d", "r", "0A0b"}, "Delete { cmd: Role(DeleteStoreItemArgs { id: Hex(b\"\\n\\x0b\") }) }"},
           {{"delete", "account-metadata", U},
            "Delete { cmd: AccountMetadata(DeleteStoreItemArgs { id: Uuid(" + U + ") }) }"},
           {{"delete", "rb", U}, "Delete { cmd: RoleBinding(DeleteStoreItemArgs { id: Uuid(" + U + ") }) }"},
           {{"delete", "b", U}, "Delete { cmd: Bank(DeleteStoreItemArgs { id: Uuid(" + U + ") }) }"},
           {{"delete", "role", "xyz"}, "exit 2: error: invalid value 'xyz' for '<ID>': id must be a uuid or hex"},
           {{"delete", "role", "abc"}, "exit 2: error: invalid value 'abc' for '<ID>': id must be a uuid or hex"},
           {{"delete", "role"}, "exit 2: error: the following required argument was not provided: <ID>"},
           {{"delete", "role", U, U}, "exit 2: error: unexpected argument '" + U + "' found"},
       }) {
    EXPECT_EQ(parsed(c.args), c.read) << c.args.back();
  }
  // A bare `delete` exits with code 2 and prints help rather than an error; only the help's
  // opening words are checked.
  EXPECT_TRUE(parsed({"delete"}).starts_with("exit 2: Delete an item")) << parsed({"delete"});
}

// The result is a rendering, "no match", or another command's rendering, so it reports whichever
// reader accepts the entry.
std::string load(const std::string& entry) { return r42::testing::load_entry(entry); }

// Whether the update reader refuses the entry, even passing over unknown keys. Such an entry may
// still read as another command: the get and find entries come first in a batch file.
bool update_refuses(const std::string& entry) {
  // The entry is wrapped as the single item of a YAML-style list, so entry(0) is that entry.
  auto document = batch::Document::parse("- " + entry + "\n");
  try {
    // Returning normally counts as acceptance; only batch::Refusal counts as refusal, and any
    // other exception escapes and fails the test.
    commands::UpdateCommand::read_batch(document.entry(0), batch::Strictness::Lenient);
    return false;
  } catch (const batch::Refusal&) {
    return true;
  }
}

// Each kind is tried in three shapes: a map with named fields, the same map under a numeric key (1
// for account metadata, 6 for transfer, while 7 is refused), and a positional list. The
// account-metadata list must have all five slots, since four are refused. Duplicate keys, a
// missing id, and a lowercase transfer state are refused.
TEST(UpdateBatch, TheFormsOfTheSevenKinds) {
  const std::string metadata = "Update { cmd: AccountMetadata(UpdateAccountArgs { id: " + U +
                               ", owner: None, name: Some(\"N\"), public_name: None, profile_image_url: None }) }";
  struct Entry {
    std::string entry, read;
  };
  for (const auto& c : std::vector<Entry>{
           {"{cmd: {accountMetadata: {id: " + U + ", name: N}}}", metadata},
           {"{cmd: {1: {id: 00112233445566778899AABBCCDDEEFF, name: N, owner: ~}}}", metadata},
           {"{cmd: {accountMetadata: [" + U + ", ~, N, ~, ~]}}", metadata},
           {"{cmd: {accountMetadata: [" + U + ", ~, N, ~]}}", "refused"},
           {"{cmd: {accountMetadata: {id: " + U + ", name: N, name: M}}}", "refused"},
           {"{cmd: {accountMetadata: {id: not-a-uuid, name: N}}}", "refused"},
           {"{cmd: {accountMetadata: {name: N}}}", "refused"},
           {"{cmd: {7: {id: " + U + ", name: N}}}", "refused"},
           {"{cmd: {accountSet: {id: " + U + ", accounts: []}}}",
            "Update { cmd: AccountSet(UpdateAccountSetArgs { id: " + U + ", accounts: Some([]), owner: None }) }"},
           {"{cmd: {accountSet: {id: " + U + ", accounts: ~, owner: AQID}}}",
            "Update { cmd: AccountSet(UpdateAccountSetArgs { id: " + U +
                ", accounts: None, owner: Some(\"AQID\") }) }"},
           {"{cmd: {accountSet: {id: " + U + ", accounts: ['" + kAccount.substr(1) + "']}}}", "refused"},
           // A bank needs its account list; an empty one is allowed.
           {"{cmd: {bank: {id: " + U + ", short_name: S}}}", "refused"},
           {"{cmd: {bank: {id: " + U + ", accounts: [{account_type: Drm, id: ff}]}}}",
            "Update { cmd: Bank(UpdateBankArgs { id: " + U +
                ", owner: None, short_name: None, display_name: None, accounts: [BankAccountRefArgs { account_type: "
                "Drm, id: \"ff\" }] }) }"},
           {"{cmd: {role: {id: " + U + ", rule: [{collection: roles, verbs: [Read, Update]}]}}}",
            "Update { cmd: Role(UpdateRoleArgs { id: " + U +
                ", name: None, owner: None, rule: [RuleArgs { instances: None, excluded_instances: None, collection: "
                "\"roles\", verbs: [Read, Update] }] }) }"},
           {"{cmd: {role: {id: " + U + ", name: N}}}", "refused"},
           {"{cmd: {roleBinding: {id: " + U + ", subject: [], expressions: {}}}}",
            "Update { cmd: RoleBinding(UpdateRoleBindingArgs { id: " + U +
                ", name: None, owner: None, role: None, subject: Some([]), expressions: Some(Expression({})) }) }"},
           {"{cmd: {roleBinding: [" + U + ", ~, ~, " + U + ", [AQID], {roles: x}]}}",
            "Update { cmd: RoleBinding(UpdateRoleBindingArgs { id: " + U +
                ", name: None, owner: None, role: Some(" + U +
                "), subject: Some([\"AQID\"]), expressions: Some(Expression({\"roles\": \"x\"})) }) }"},
           {"{cmd: {roleBinding: {id: " + U + ", expressions: [x]}}}", "refused"},
           {"{cmd: {account: {id: '" + kAccount + "', freeze: true, code: USD, decimals: 2, holding_limit: 5}}}",
            "Update { cmd: Account(UpdateLedgerAccountArgs { id: [1, 2; 5], freeze: Some(true), code: Some(\"USD\"), "
            "decimals: Some(2), description: None, holding_limit: Some(5) }) }"},
           // The instrument rule of the command line does not hold here.
           {"{cmd: {account: {id: '" + kAccount + "', description: x}}}",
            "Update { cmd: Account(UpdateLedgerAccountArgs { id: [1, 2; 5], freeze: None, code: None, decimals: None, "
            "description: Some(\"x\"), holding_limit: None }) }"},
           {"{cmd: {account: {id: '" + kAccount + "', decimals: 4294967296}}}", "refused"},
           {"{cmd: {account: {id: '" + kAccount + "', freeze: yes please}}}", "refused"},
           {"{cmd: {transfer: {id: 42, state: Accept}}}",
            "Update { cmd: Transfer(UpdateTransferArgs { id: 42, state: Accept }) }"},
           {"{cmd: {6: [42, Reject]}}", "Update { cmd: Transfer(UpdateTransferArgs { id: 42, state: Reject }) }"},
           {"{cmd: {transfer: {id: 42, state: accept}}}", "refused"},
           {"{cmd: {transfer: {id: 42}}}", "refused"},
       }) {
    // The "refused" sentinel sends the entry straight to the update reader, because load could
    // still succeed through another command's reader and give text unrelated to the update.
    if (c.read == "refused") {
      EXPECT_TRUE(update_refuses(c.entry)) << c.entry;
    } else {
      // An accepted entry goes through the full loader, so its rendering is compared as a user
      // would see it.
      EXPECT_EQ(load(c.entry), c.read) << c.entry;
    }
  }
}

// The delete key accepts camelCase names or the numeric key 4 for bank, but not 5 or the
// kebab-case "account-set". An unknown extra key ("comment") is passed over. A one-item list is
// read as the id, while two items or a duplicate id give "no match".
TEST(DeleteBatch, TheFormsOfTheFiveKinds) {
  struct Entry {
    std::string entry, read;
  };
  for (const auto& c : std::vector<Entry>{
           {"{delete: {role: {id: " + U + "}}}", "Delete { cmd: Role(DeleteStoreItemArgs { id: Uuid(" + U + ") }) }"},
           {"{delete: {4: ['0A0b']}}", "Delete { cmd: Bank(DeleteStoreItemArgs { id: Hex(b\"\\n\\x0b\") }) }"},
           {"{delete: {accountSet: {id: '0a', comment: x}}}",
            "Delete { cmd: AccountSet(DeleteStoreItemArgs { id: Hex(b\"\\n\") }) }"},
           {"{delete: {roleBinding: {id: xyz}}}", "no match"},
           {"{delete: {roleBinding: {id: '0a', id: '0b'}}}", "no match"},
           {"{delete: {roleBinding: ['0a', '0b']}}", "no match"},
           {"{delete: {5: {id: '0a'}}}", "no match"},
           {"{delete: {account-set: {id: '0a'}}}", "no match"},
           // An entry under `cmd` never reads as a delete: this one is a get.
           {"{cmd: {role: {id: " + U + "}}}",
            "Get { cmd: Role(GetStoreItemArgs { id: Uuid(" + U + "), format: Raw }) }"},
       }) {
    // The final row shows a `cmd` entry with only an id reading as a get with Raw format, not as a
    // delete.
    EXPECT_EQ(load(c.entry), c.read) << c.entry;
  }
}

// Positional order of UpdateRoleBindingArgs, as the rendering shows: id, name, owner, role,
// subject, expressions. The pretty form puts one field per line, indents four spaces per level,
// and leaves a trailing comma after each element.
TEST(UpdateDryRun, TheMultiLineForms) {
  commands::UpdateCommand update{
      UpdateRoleBindingArgs{kId, "N", std::nullopt, std::nullopt, std::vector<std::string>{"AQID"}, std::nullopt}};
  EXPECT_EQ(update.cmd_debug().pretty(),
            "RoleBinding(\n"
            "    UpdateRoleBindingArgs {\n"
            "        id: " + U + ",\n"
            "        name: Some(\n"
            "            \"N\",\n"
            "        ),\n"
            "        owner: None,\n"
            "        role: None,\n"
            "        subject: Some(\n"
            "            [\n"
            "                \"AQID\",\n"
            "            ],\n"
            "        ),\n"
            "        expressions: None,\n"
            "    },\n"
            ")");
  // The single hex byte 0a renders as b"\n" inside a nested Hex(...) block.
  DeleteCommand del{DeleteKind::RoleBinding, {collections::PrettyId::from_str("0a")}};
  EXPECT_EQ(del.cmd_debug().pretty(),
            "RoleBinding(\n"
            "    DeleteStoreItemArgs {\n"
            "        id: Hex(\n"
            "            b\"\\n\",\n"
            "        ),\n"
            "    },\n"
            ")");
}

// The update_document of one record's operation.
template <class Args>
sdk::Operation::UpdateDocument built(Args args) {
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot return a value; when the field is
  // absent, protobuf's accessor yields a default UpdateDocument, and later checks then fail too.
  auto operation = commands::update_operation(kId, std::move(args));
  EXPECT_TRUE(operation.has_update_document());
  return operation.update_document();
}

// Copies the repeated paths into a vector so the whole mask, in order, can be compared in one
// expectation.
std::vector<std::string> mask(const sdk::Operation::UpdateDocument& update) {
  return {update.field_mask().paths().begin(), update.field_mask().paths().end()};
}

TEST(UpdateBuild, MasksFollowTheStepsAndListsMergeOnlyForRolesAndBindings) {
  // Positional order: id, owner, short_name, display_name, accounts; the account is given in its
  // command-line text form.
  UpdateBankArgs bank{kId, "AQID", "S", "D", {commands::BankAccountRefArgs::from_str("a -a cbdc -i 0a")}};
  auto update = built(bank);
  EXPECT_EQ(update.collection(), "banks");
  EXPECT_EQ(hex_encode(update.primary_key().bytes_value()), "00112233445566778899aabbccddeeff");
  // Mask paths appear in the order the fields are set, and a bank's account list replaces the
  // stored one rather than merging with it.
  EXPECT_EQ(mask(update), (std::vector<std::string>{"owner", "short_name", "display_name", "accounts"}));
  EXPECT_FALSE(update.merge_repeated());
  sdk::model::Bank doc;
  ASSERT_TRUE(doc.ParseFromString(update.document()));
  // The encoded document repeats the primary key in its id field.
  EXPECT_EQ(doc.id(), update.primary_key().bytes_value());
  // The owner given as base64 "AQID" is stored as the three decoded bytes.
  EXPECT_EQ(doc.owner(), "\x01\x02\x03");
  ASSERT_EQ(doc.accounts_size(), 1);
  // The account id "0a" is hex-decoded to one byte.
  EXPECT_EQ(doc.accounts(0).account_id(), "\x0a");

  // An account set given an empty list replaces the stored one by none.
  update = built(UpdateAccountSetArgs{kId, std::vector<sdk::types::AccountId>{}, "BAUG"});
  // An empty list still puts "accounts" in the mask; that is what clears the stored accounts
  // instead of leaving them untouched.
  EXPECT_EQ(mask(update), (std::vector<std::string>{"accounts", "owner"}));
  EXPECT_FALSE(update.merge_repeated());

  // A role without anything but its id is still an update, and merges.
  update = built(UpdateRoleArgs{kId, {}, {}, {}});
  // The mask is empty yet present, so the update is explicitly one that changes no fields rather
  // than one without a mask.
  EXPECT_TRUE(mask(update).empty());
  EXPECT_TRUE(update.has_field_mask());
  EXPECT_TRUE(update.merge_repeated());

  // The role is left unset on purpose; a role set to any value, even the same id, fails the build
  // (see the next test).
  UpdateRoleBindingArgs binding{kId, "N", "AQID", std::nullopt, std::vector<std::string>{"BAUG", "BwgJ"},
                                collections::Expression::from_str(R"({"roles": "x", "accounts": "y"})")};
  update = built(binding);
  // The argument named subject maps to the path "subjects", and the unset role does not appear in
  // the mask.
  EXPECT_EQ(mask(update), (std::vector<std::string>{"owner", "name", "subjects", "expressions"}));
  EXPECT_TRUE(update.merge_repeated());
  sdk::RoleBinding rb;
  ASSERT_TRUE(rb.ParseFromString(update.document()));
  ASSERT_EQ(rb.subjects_size(), 2);
  // "BwgJ" is base64 for the bytes 7, 8, 9.
  EXPECT_EQ(rb.subjects(1), "\x07\x08\x09");
  // Each key of the expression object becomes one expressions entry, so two keys give two.
  EXPECT_EQ(rb.expressions_size(), 2);
}

// Each lambda must throw cli::Error whose text is the underlying decoder's message: invalid base64
// in the owner, a one-character base64 group in a subject, a hex id with an odd digit count, or a
// role change on a binding.
TEST(UpdateBuild, ValuesThatFailTheBuild) {
  struct Fail {
    std::string what;
    std::function<void()> build;
    std::string error;
  };
  for (const auto& c : std::vector<Fail>{
           {"owner", [] { built(UpdateRoleArgs{kId, {}, "@@", {}}); }, "Invalid byte 64, offset 0."},
           {"subject",
            [] { built(UpdateRoleBindingArgs{kId, {}, {}, {}, std::vector<std::string>{"AQID", "A"}, {}}); },
            "Encoded text cannot have a 6-bit remainder."},
           {"role", [] { built(UpdateRoleBindingArgs{kId, {}, {}, kId, {}, {}}); },
            "changing the role of a role binding is not supported"},
           {"bank account",
            [] {
              built(UpdateBankArgs{kId, {}, {}, {}, {commands::BankAccountRefArgs::from_str("a -a cbdc -i abc")}});
            },
            "Odd number of digits"},
       }) {
    try {
      c.build();
      // Reached only when the build returned normally; an exception of another type escapes the
      // loop and fails the test.
      ADD_FAILURE() << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.what;
    }
  }
}

// No path of the program makes a code without decimals; were one made, it would send nothing
// rather than an instrument of 0 decimals, nor the freeze before it.
TEST(UpdateLedgerAccount, ACodeWithoutDecimalsSendsNothing) {
  // The strict mock gets no EXPECT_CALL, so any call on the client, the freeze included, fails the
  // test; the check is that the error comes before anything is sent.
  signing::DynSignerWrapper signer(
      std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt)));
  auto client = std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>(signer);
  Context context(std::vector<std::uint8_t>{}, std::nullopt, std::nullopt,
                  context::SignerSetup{std::nullopt, signer, true}, false);
  context.set_client(client);
  // Decimals are left unset while code is set, which is the combination the command line never
  // produces.
  commands::UpdateLedgerAccountArgs args;
  args.id = sdk::types::AccountId::from_str(kAccount);
  args.freeze = true;
  args.code = "USD";
  try {
    args.update(context);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Instrument decimals missing");
  }
}

// Each delete kind maps to its kebab-case collection name; the mixed-case hex "0A0b" becomes the
// primary key bytes 0x0a 0x0b.
TEST(DeleteOperation, CollectionAndKeyOfEachKind) {
  const std::pair<DeleteKind, std::string> kinds[] = {{DeleteKind::AccountMetadata, "account-metadata"},
                                                      {DeleteKind::AccountSet, "account-sets"},
                                                      {DeleteKind::Role, "roles"},
                                                      {DeleteKind::RoleBinding, "role-bindings"},
                                                      {DeleteKind::Bank, "banks"}};
  for (const auto& [kind, collection] : kinds) {
    auto operation = DeleteCommand{kind, {collections::PrettyId::from_str("0A0b")}}.operation();
    ASSERT_TRUE(operation.has_delete_document()) << collection;
    EXPECT_EQ(operation.delete_document().collection(), collection);
    EXPECT_EQ(operation.delete_document().primary_key().bytes_value(), "\x0a\x0b");
  }
}

}  // namespace
}  // namespace r42::cli
