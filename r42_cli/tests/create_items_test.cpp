// The `create` subcommands role, role-binding, collection-metadata, key-pair, offline-token and
// uuid without a process: what their command lines and batch entries read as, and the role
// documents their arguments build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch_entry.hpp"
#include "command_forms.hpp"
#include "r42/cli/commands/create.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/testing/mock_client.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::cli {
namespace {

using commands::CreateRoleArgs;
using commands::CreateRoleBindingArgs;
using sdk::types::hex_encode;
using Args = std::vector<std::string>;

// The same UUID as text and as the hex of its 16 bytes.
const std::string kU = "00112233-4455-6677-8899-aabbccddeeff";
const std::string kUh = "00112233445566778899aabbccddeeff";
// The debug form of one rule reading the roles collection, shared by the cases below.
const std::string kReadRoles =
    "RuleArgs { instances: None, excluded_instances: None, collection: \"roles\", verbs: [Read] }";

// For refusals only the start of the output is compared, since the parser's message goes on after
// the error line.
TEST(CreateItemsLine, WhatTheCommandLinesReadAs) {
  struct Case {
    Args args;
    std::string read;
  };
  // The nested rule line takes any first word (rule, x), and -r may repeat. Role-binding ids take
  // hex or UUID text, and subjects are kept as given text at this stage. --expressions may appear
  // only once. Key-pair algorithms are lowercase only. The offline-token value takes the largest
  // 64-bit unsigned number and refuses one more. Image data and file exclude each other on the
  // command line.
  for (const auto& c : std::vector<Case>{
           {{"create", "r", "-r", "rule -c roles -v Read"},
            "Create { cmd: Role(CreateRoleArgs { if_not_exists: false, id: None, name: \"\", owner: None, rule: [" +
                kReadRoles + "] }) }"},
           {{"create", "role", "-r", "x -c roles -v Read", "-r", "x -c roles -v Read", "-n", "N", "-e"},
            "Create { cmd: Role(CreateRoleArgs { if_not_exists: true, id: None, name: \"N\", owner: None, rule: [" +
                kReadRoles + ", " + kReadRoles + "] }) }"},
           {{"create", "role"}, "exit 2: error: the following required argument was not provided: --rule <RULE>"},
           {{"create", "role", "-r", "rule -v Read"},
            "exit 2: error: invalid value 'rule -v Read' for '--rule <RULE>': error: the following required argument "
            "was not provided: --collection <COLLECTION>"},
           {{"create", "rb", "-r", "0a0b", "--subjs", "AQID", "--subject", "@@", "--exps", R"({"roles": "x"})",
             "--universal"},
            "Create { cmd: RoleBinding(CreateRoleBindingArgs { if_not_exists: false, id: None, name: \"\", owner: "
            "None, role: Hex(b\"\\n\\x0b\"), subject: [\"AQID\", \"@@\"], expressions: Some(Expression({\"roles\": "
            "\"x\"})), is_universal: true }) }"},
           {{"create", "role-binding", "-r", kU},
            "Create { cmd: RoleBinding(CreateRoleBindingArgs { if_not_exists: false, id: None, name: \"\", owner: "
            "None, role: Uuid(" + kU + "), subject: [], expressions: None, is_universal: false }) }"},
           {{"create", "role-binding", "-r", "xyz"}, "exit 2: error: invalid value 'xyz' for '--role <ROLE>': id must be a uuid or hex"},
           {{"create", "role-binding", "-r", "0a", "-g", "{}", "-g", "{}"},
            "exit 2: error: the argument '--expressions <EXPRESSIONS>' cannot be used multiple times"},
           {{"create", "role-binding"}, "exit 2: error: the following required argument was not provided: --role <ROLE>"},
           {{"create", "collection-metadata", "-n", "c", "-d", "r42.sdk.model.Bank"},
            "Create { cmd: CollectionMetadata { name: \"c\", descriptor: \"r42.sdk.model.Bank\" } }"},
           {{"create", "collection-metadata", "-n", "c"},
            "exit 2: error: the following required argument was not provided: --descriptor <DESCRIPTOR>"},
           {{"create", "kp", "-a", "p256"},
            "Create { cmd: KeyPair { file_path: None, format: Base64, algorithm: P256 } }"},
           {{"create", "k", "-a", "ed25519", "-f", "int-array", "--fp", "k.der"},
            "Create { cmd: KeyPair { file_path: Some(\"k.der\"), format: IntArray, algorithm: Ed25519 } }"},
           {{"create", "key-pair", "-a", "P256"}, "exit 2: error: invalid value 'P256' for '--algorithm <ALGORITHM>'"},
           {{"create", "key-pair"}, "exit 2: error: the following required argument was not provided: --algorithm <ALGORITHM>"},
           {{"create", "offline-token", "-a", "01800002000000000500000000000003", "-v", "18446744073709551615"},
            "Create { cmd: OfflineToken { account: [1, 2; 5], value: 18446744073709551615 } }"},
           {{"create", "offline-token", "-a", "01800002000000000500000000000003", "-v", "18446744073709551616"},
            "exit 2: error: invalid value '18446744073709551616' for '--value <VALUE>': number too large to fit in "
            "target type"},
           {{"create", "offline-token", "-a", "01800002000000000500000000000003"},
            "exit 2: error: the following required argument was not provided: --value <VALUE>"},
           {{"create", "i", "-n", "a b", "-d", "YWJj"},
            "Create { cmd: Image { name: \"a b\", data: Some(\"YWJj\"), file: None } }"},
           {{"create", "image", "--name", "n", "--file", "p.png"},
            "Create { cmd: Image { name: \"n\", data: None, file: Some(\"p.png\") } }"},
           {{"create", "image", "-n", "n"}, "Create { cmd: Image { name: \"n\", data: None, file: None } }"},
           {{"create", "image", "-n", "n", "-d", "x", "-f", "y"},
            "exit 2: error: the argument '--data <DATA>' cannot be used with '--file <FILE>'"},
           {{"create", "image", "-d", "x"}, "exit 2: error: the following required argument was not provided: --name <NAME>"},
           {{"create", "u"}, "Create { cmd: Uuid { multiple: None } }"},
           {{"create", "uuid", "-m", "0"}, "Create { cmd: Uuid { multiple: Some(0) } }"},
           {{"create", "uuid", "-m", "-1"},
            "exit 2: error: invalid value '-1' for '--multiple <MULTIPLE>': invalid digit found in string"},
       }) {
    // testing::parsed gives the debug form, or the exit code and message the parse ended with.
    std::string read = testing::parsed(c.args);
    if (c.read.starts_with("exit ")) {
      EXPECT_TRUE(read.starts_with(c.read)) << c.args.back() << ": " << read;
    } else {
      EXPECT_EQ(read, c.read) << c.args.back();
    }
  }
}

// The debug form of the entry's command, or "no match".
std::string load(const std::string& entry) { return r42::testing::load_entry(entry); }

TEST(CreateItemsBatch, TheFormsOfTheKinds) {
  struct Case {
    std::string entry, read;
  };
  // In batch form, a role needs its rule and takes no null name, and roleBinding needs
  // is_universal. Kind 7 is keyPair, whose format is required and whose names must be the exact
  // variant names. An offline token needs a value and a full 32-digit account. uuid takes [~] but
  // not [] or a negative count.
  for (const auto& c : std::vector<Case>{
           {"{create: {role: {rule: [{collection: roles, verbs: [Read]}]}}}",
            "Create { cmd: Role(CreateRoleArgs { if_not_exists: false, id: None, name: \"\", owner: None, rule: [" +
                kReadRoles + "] }) }"},
           {"{create: {role: {name: N}}}", "no match"},
           {"{create: {role: {name: ~, rule: []}}}", "no match"},
           {"{create: {roleBinding: {role: 0a0b, is_universal: false, subject: [AQID], expressions: {roles: x}}}}",
            "Create { cmd: RoleBinding(CreateRoleBindingArgs { if_not_exists: false, id: None, name: \"\", owner: "
            "None, role: Hex(b\"\\n\\x0b\"), subject: [\"AQID\"], expressions: Some(Expression({\"roles\": \"x\"})), "
            "is_universal: false }) }"},
           {"{create: {roleBinding: {role: 0a0b}}}", "no match"},
           {"{create: {roleBinding: {role: xyz, is_universal: true}}}", "no match"},
           {"{create: {collectionMetadata: {name: c, descriptor: d}}}",
            "Create { cmd: CollectionMetadata { name: \"c\", descriptor: \"d\" } }"},
           {"{create: {collectionMetadata: {name: c}}}", "no match"},
           {"{create: {keyPair: {format: Base64, algorithm: P256}}}",
            "Create { cmd: KeyPair { file_path: None, format: Base64, algorithm: P256 } }"},
           {"{create: {7: {file_path: k.der, format: HexStr, algorithm: Ed25519}}}",
            "Create { cmd: KeyPair { file_path: Some(\"k.der\"), format: HexStr, algorithm: Ed25519 } }"},
           {"{create: {keyPair: {algorithm: P256}}}", "no match"},
           {"{create: {keyPair: {format: Base64, algorithm: p256}}}", "no match"},
           {"{create: {keyPair: {format: base64, algorithm: P256}}}", "no match"},
           {"{create: {offlineToken: {account: '01800002000000000500000000000003', value: 5}}}",
            "Create { cmd: OfflineToken { account: [1, 2; 5], value: 5 } }"},
           {"{create: {offlineToken: {account: '01800002000000000500000000000003'}}}", "no match"},
           {"{create: {offlineToken: {account: '0180000200000000050000000000000', value: 5}}}", "no match"},
           {"{create: {uuid: {}}}", "Create { cmd: Uuid { multiple: None } }"},
           {"{create: {uuid: {multiple: 3}}}", "Create { cmd: Uuid { multiple: Some(3) } }"},
           {"{create: {uuid: [~]}}", "Create { cmd: Uuid { multiple: None } }"},
           {"{create: {uuid: []}}", "no match"},
           {"{create: {uuid: {multiple: -1}}}", "no match"},
       }) {
    EXPECT_EQ(load(c.entry), c.read) << c.entry;
  }
}

// Rules keep the order given, and so do the verbs inside a rule. Without an id, each build draws a
// new one.
TEST(CreateRoleBuild, RulesInOrderSubjectsDecodedOneExpressionPerCollection) {
  CreateRoleArgs role;
  role.id = *sdk::types::Uuid::parse(kU);
  role.rule = {collections::roles::RuleArgs::from_str("r -c roles -v Read"),
               collections::roles::RuleArgs::from_str("r -c roles -v Update -v Delete")};
  auto doc = CreateRoleArgs(role).build_from_options("def");
  EXPECT_EQ(hex_encode(doc.id()), kUh);
  EXPECT_EQ(doc.owner(), "def");
  EXPECT_EQ(doc.name(), "");
  ASSERT_EQ(doc.rules_size(), 2);
  EXPECT_EQ(doc.rules(1).collection(), "roles");
  ASSERT_EQ(doc.rules(1).verbs_size(), 2);
  EXPECT_EQ(doc.rules(1).verbs(0), sdk::Rule::UPDATE);
  role.id.reset();
  EXPECT_NE(CreateRoleArgs(role).build_from_options("def").id(), CreateRoleArgs(role).build_from_options("def").id());

  CreateRoleBindingArgs binding;
  binding.role = collections::PrettyId::from_str("0a0b");
  // "BAU" and "BAU=" decode to the same two bytes, so base64 padding may be left out.
  binding.subject = {"AQID", "BAU", "BAU="};
  // The expressions are given roles first, but the build puts accounts first, so their order does
  // not follow the text.
  binding.expressions = collections::Expression::from_str(R"({"roles": "x", "accounts": "y"})");
  auto built = CreateRoleBindingArgs(binding).build_from_options("def");
  EXPECT_EQ(built.role(), "\x0a\x0b");
  ASSERT_EQ(built.subjects_size(), 3);
  EXPECT_EQ(built.subjects(0), "\x01\x02\x03");
  EXPECT_EQ(built.subjects(1), "\x04\x05");
  EXPECT_EQ(built.subjects(2), "\x04\x05");
  ASSERT_EQ(built.expressions_size(), 2);
  EXPECT_EQ(built.expressions(0).collection() + built.expressions(1).collection(), "accountsroles");
  EXPECT_EQ(built.expressions(0).expression(), "y");
  EXPECT_FALSE(built.is_universal());
  EXPECT_EQ(built.owner(), "def");

  // The first subject that is no base64 fails the whole build.
  for (const auto& [subject, error] : std::vector<std::pair<std::string, std::string>>{
           {"@@", "Invalid byte 64, offset 0."}, {"AQ ID", "Invalid byte 32, offset 2."}, {"AQI-", "Invalid byte 45, offset 3."}}) {
    binding.subject = {"AQID", subject, "@"};
    try {
      CreateRoleBindingArgs(binding).build_from_options("def");
      // Reached only when the build did not throw.
      ADD_FAILURE() << subject;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), error) << subject;
    }
  }
}

// A working folder that takes no new file stops the token before the ledger is asked: the
// folder here is gone, which stops even the superuser. The double of the client fails the test
// on any call.
TEST(CreateOfflineToken, AFolderWithoutRoomForTheFileSendsNothing) {
  // A fresh key pair serves as both the client double's signer and the context's signer.
  signing::DynSignerWrapper signer(std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt)));
  auto client = std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>(signer);
  // An empty context id is used, and a signer is set up so that its absence is not what stops the
  // run.
  Context context(std::vector<std::uint8_t>{}, std::nullopt, std::nullopt, context::SignerSetup{std::nullopt, signer, true},
                  false);
  context.set_client(client);
  // The account text and a value of 5 form a token that would otherwise be sent to the ledger.
  commands::create::OfflineToken token{sdk::types::AccountId::from_str("01800002000000000500000000000003"), 5};

  r42::testing::ScratchDir scratch;
  const auto back = std::filesystem::current_path();
  // Creates the folder, makes it the working folder, then removes it, leaving the process in a
  // folder that no longer exists.
  std::filesystem::create_directory(scratch / "gone");
  std::filesystem::current_path(scratch / "gone");
  std::filesystem::remove(scratch / "gone");
  try {
    token.run(context);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The expected message joins the command's own text with the system's text for the error.
    EXPECT_EQ(std::string(e.what()), "cannot make the token file in the working folder: No such file or directory");
  }
  // Puts back the first working folder so later tests do not run in the removed one.
  std::filesystem::current_path(back);
}

}  // namespace
}  // namespace r42::cli
