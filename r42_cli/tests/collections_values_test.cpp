// The command line's value types: record ids, bank account kinds, verbs, guard expressions and
// role rules, as typed, as written in batch files and in their debug forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/collections/banks.hpp"
#include "r42/cli/collections/expression.hpp"
#include "r42/cli/collections/pretty_id.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/error.hpp"

namespace r42::cli::collections {
namespace {

using batch::Value;

// The error message of `f`, or "" when it succeeds.
template <typename F>
std::string error_of(F&& f) {
  // Only exceptions derived from std::exception are caught; any other exception escapes and fails
  // the test.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

Value text(std::string t) { return Value::text(std::move(t)); }
// A one-entry map with a null value: the batch form that names a variant by its key.
Value unit_map(Value key) { return Value::map({{std::move(key), Value::null()}}); }

TEST(PrettyId, ReadingOrderDisplayAndDebug) {
  struct Row {
    std::string text;
    bool uuid;
    std::string display, debug;
  };
  const std::string uuid = "00112233-4455-6677-8899-aabbccddeeff";
  // All four UUID spellings, in either case, read as a UUID shown lower-case with hyphens. Other
  // even-length hex is kept as bytes and shown lower-case.
  const Row rows[] = {
      {"00112233445566778899aabbccddeeff", true, uuid, "Uuid(" + uuid + ")"},
      {"00112233-4455-6677-8899-AABBCCDDEEFF", true, uuid, "Uuid(" + uuid + ")"},
      {"{00112233-4455-6677-8899-aabbccddeeff}", true, uuid, "Uuid(" + uuid + ")"},
      {"urn:uuid:00112233-4455-6677-8899-aabbccddeeff", true, uuid, "Uuid(" + uuid + ")"},
      {"0A0b", false, "0a0b", R"(Hex(b"\n\x0b"))"},
      {"225c000d0941ff", false, "225c000d0941ff", R"(Hex(b"\"\\\0\r\tA\xff"))"},
      {"", false, "", R"(Hex(b""))"},
      // 30 digits are no UUID, but hex.
      {"00112233445566778899aabbccddee", false, "00112233445566778899aabbccddee",
       R"(Hex(b"\0\x11\"3DUfw\x88\x99\xaa\xbb\xcc\xdd\xee"))"},
  };
  for (const auto& row : rows) {
    auto id = PrettyId::from_str(row.text);
    EXPECT_EQ(id.is_uuid(), row.uuid) << row.text;
    EXPECT_EQ(id.to_string(), row.display) << row.text;
    EXPECT_EQ(id.debug().compact(), row.debug) << row.text;
    // read_batch on the same text gives an equal id, so batch files accept the same spellings as
    // the command line.
    EXPECT_EQ(PrettyId::read_batch(text(row.text)), id) << row.text;
  }
  // The pretty debug form puts the value on its own indented line with a trailing comma.
  EXPECT_EQ(PrettyId::from_str("0a0b").debug().pretty(), "Hex(\n    b\"\\n\\x0b\",\n)");
  EXPECT_EQ(PrettyId::from_str(uuid).debug().pretty(), "Uuid(\n    " + uuid + ",\n)");

  // Refused inputs: an odd digit count, non-hex letters, a 0x prefix, inner spaces, and braces
  // around digits without hyphens.
  for (std::string bad : {"abc", "xyz", "0x12", "0a 0b", "{00112233445566778899aabbccddeeff}"}) {
    EXPECT_EQ(error_of([&] { PrettyId::from_str(bad); }), "id must be a uuid or hex") << bad;
    EXPECT_THROW(PrettyId::read_batch(text(bad)), batch::Refusal) << bad;
  }
  // A batch id must be text; an integer is refused.
  EXPECT_THROW(PrettyId::read_batch(Value::integer(std::uint64_t{12})), batch::Refusal);
}

TEST(BankAccountType, CaseIgnoredOnTheCommandLineButNotInBatchFiles) {
  using banks::BankAccountType;
  // On the command line case is ignored, but a trailing space is not trimmed.
  EXPECT_EQ(banks::bank_account_type_from_str("DRM"), BankAccountType::Drm);
  EXPECT_EQ(banks::bank_account_type_from_str("cbdc"), BankAccountType::Cbdc);
  EXPECT_EQ(banks::bank_account_type_from_str("Cbdc"), BankAccountType::Cbdc);
  EXPECT_EQ(error_of([] { banks::bank_account_type_from_str("drm "); }), "no match found");
  EXPECT_EQ(banks::debug(BankAccountType::Drm).compact(), "Drm");
  // Drm is numbered 1, which is why the integer 1 inside a batch map reads as Drm below.
  EXPECT_EQ(static_cast<int>(BankAccountType::Drm), 1);

  EXPECT_EQ(banks::read_bank_account_type_batch(text("Drm")), BankAccountType::Drm);
  EXPECT_EQ(banks::read_bank_account_type_batch(unit_map(text("Cbdc"))), BankAccountType::Cbdc);
  EXPECT_EQ(banks::read_bank_account_type_batch(unit_map(Value::integer(std::uint64_t{1}))), BankAccountType::Drm);
  // Batch files need the exact variant name, as text or as a map key. Refused: wrong case, a bare
  // integer, the unknown number 2, a list, and a map whose value is not null.
  for (const Value& bad : {text("DRM"), text("cbdc"), Value::integer(std::uint64_t{1}),
                           unit_map(Value::integer(std::uint64_t{2})), Value::seq({text("Drm")}),
                           Value::map({{text("Drm"), Value::map({})}})}) {
    EXPECT_THROW(banks::read_bank_account_type_batch(bad), batch::Refusal) << bad.describe();
  }
}

TEST(Verb, ExactNamesAndNumbers) {
  using roles::Verb;
  // Verb names must match exactly. Commit is 6, so a batch map keyed by the integer 6 reads as
  // Commit.
  EXPECT_EQ(roles::verb_from_str("Read"), Verb::Read);
  EXPECT_EQ(roles::verb_from_str("Commit"), Verb::Commit);
  EXPECT_EQ(static_cast<int>(Verb::Commit), 6);
  EXPECT_EQ(roles::verb_name(Verb::Transact), "Transact");
  for (std::string bad : {"read", "READ", "", "Reads"}) {
    EXPECT_EQ(error_of([&] { roles::verb_from_str(bad); }), "no match") << bad;
  }
  EXPECT_EQ(roles::read_verb_batch(text("Initiate")), Verb::Initiate);
  EXPECT_EQ(roles::read_verb_batch(unit_map(Value::integer(std::uint64_t{6}))), Verb::Commit);
  EXPECT_EQ(roles::read_verb_batch(unit_map(text("Delete"))), Verb::Delete);
  // As with bank account types, a bare integer is refused, and 7 names no verb.
  for (const Value& bad : {text("read"), Value::integer(std::uint64_t{3}), unit_map(Value::integer(std::uint64_t{7}))}) {
    EXPECT_THROW(roles::read_verb_batch(bad), batch::Refusal) << bad.describe();
  }
}

TEST(Expression, JsonTextBatchMapDebugAndProtocolForm) {
  // Duplicate keys keep the last value, and whitespace around the object is allowed.
  EXPECT_EQ(Expression::from_str(R"({"a":"1","a":"2"})").entries, (std::map<std::string, std::string, std::less<>>{{"a", "2"}}));
  EXPECT_TRUE(Expression::from_str(" \t{}\r\n").entries.empty());
  const auto e = Expression::from_str(R"( {"roles": "x == \"y\"", "accounts": "z"} )");
  // Entries sort by collection, so the debug form and to_protos list accounts before roles
  // whatever order the JSON gave.
  EXPECT_EQ(e.debug().compact(), R"(Expression({"accounts": "z", "roles": "x == \"y\""}))");
  const auto protos = e.to_protos();
  ASSERT_EQ(protos.size(), 2u);
  EXPECT_EQ(protos[0].collection(), "accounts");
  EXPECT_EQ(protos[0].expression(), "z");
  EXPECT_EQ(protos[1].collection(), "roles");
  EXPECT_EQ(protos[1].expression(), "x == \"y\"");

  // Values must be strings. Numbers, null, arrays, bare strings, trailing text, trailing commas
  // and empty input all fail.
  for (std::string bad : {R"({"a":1})", "[]", "{} x", "", R"({"a":"1",})", R"("a")", R"({"a":null})"}) {
    EXPECT_NE(error_of([&] { Expression::from_str(bad); }), "") << bad;
  }

  EXPECT_EQ(Expression::read_batch(Value::map({{text("roles"), text("x")}})).entries.at("roles"), "x");
  // The batch form is a map from text to text. A list, a JSON string, or a map with a non-text
  // value is refused.
  for (const Value& bad : {Value::seq({}), text("{}"), Value::map({{text("a"), Value::integer(std::uint64_t{1})}})}) {
    EXPECT_THROW(Expression::read_batch(bad), batch::Refusal) << bad.describe();
  }
}

const std::string kA = "00112233-4455-6677-8899-aabbccddeeff";
const std::string kB = "ffeeddcc-bbaa-9988-7766-554433221100";

TEST(RuleArgs, NestedCommandLine) {
  using roles::RuleArgs;
  using roles::Verb;
  struct Row {
    std::string text;
    RuleArgs expected;
  };
  const auto a = *sdk::types::Uuid::parse(kA);
  const auto b = *sdk::types::Uuid::parse(kB);
  // Each row parses like a command line: the first word takes the program name's place and any
  // whitespace separates words. -v and --verbs repeat and keep duplicates. -i and -x collect
  // instances and excluded instances in order.
  const Row rows[] = {
      {"rule -c roles -v Read -v Update -v Delete", {std::nullopt, std::nullopt, "roles", {Verb::Read, Verb::Update, Verb::Delete}}},
      {"rule -c accounts", {std::nullopt, std::nullopt, "accounts", {}}},
      {"x --collection c --verbs Commit -v Commit", {std::nullopt, std::nullopt, "c", {Verb::Commit, Verb::Commit}}},
      {"rule -i " + kA + " -c r -i " + kB + " -x " + kB, {std::vector{a, b}, std::vector{b}, "r", {}}},
      {"\t rule\t-c\n roles \r\f -v  Read\n", {std::nullopt, std::nullopt, "roles", {Verb::Read}}},
  };
  for (const auto& row : rows) EXPECT_EQ(RuleArgs::from_str(row.text), row.expected) << row.text;

  const auto rule = RuleArgs::from_str("rule -c roles -v Read -v Update -v Delete").to_rbac_rule();
  EXPECT_EQ(rule.collection(), "roles");
  // The rule carries Read, Update and Delete as the numbers 0, 2 and 3. With no -i or -x, both
  // instance key lists stay empty.
  EXPECT_EQ(std::vector<int>(rule.verbs().begin(), rule.verbs().end()), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(rule.instance_keys_size(), 0);
  EXPECT_EQ(rule.excluded_instance_keys_size(), 0);

  const auto keyed = RuleArgs::from_str("rule -i " + kA + " -i " + kB + " -c r").to_rbac_rule();
  ASSERT_EQ(keyed.instance_keys_size(), 2);
  // Each instance becomes a bytes key holding the UUID's sixteen bytes, in command-line order.
  EXPECT_EQ(keyed.instance_keys(0).bytes_value(), std::string(a.bytes.begin(), a.bytes.end()));
  EXPECT_EQ(keyed.instance_keys(1).bytes_value(), std::string(b.bytes.begin(), b.bytes.end()));
}

TEST(RuleArgs, EveryNonMatchIsAnErrorValueAndPrintsNothing) {
  struct Row {
    std::string text;
    std::string contains;
  };
  // Help requests come back as errors carrying the usage text. -V only needs to give some error,
  // so its expected fragment is empty.
  const Row rows[] = {
      {"-c roles -v Read", "unexpected argument 'roles'"},  // -c took the program name's place
      {"rule -c r -v Read Update", "unexpected argument 'Update'"},
      {"rule -c r -v read", "no match"},
      {"rule -c r -i nope", "'nope'"},
      {"rule -c r -h", "Usage: rule"},
      {"rule -c r --help", "Usage: rule"},
      {"rule -c r -V", ""},
      {"rule", "--collection"},
      {"", "--collection"},
      {"rule -c a -c b", "cannot be used multiple times"},
      {"rule -c", "-c"},
      {"rule -c r --colour x", "--colour"},
  };
  // Both streams are captured to show that help and errors are returned, not printed.
  for (const auto& row : rows) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::string error = error_of([&] { roles::RuleArgs::from_str(row.text); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << row.text;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << row.text;
    EXPECT_NE(error, "") << row.text;
    EXPECT_NE(error.find(row.contains), std::string::npos) << row.text << ": " << error;
  }
}

TEST(RuleArgs, BatchFormAndDebugForm) {
  using roles::RuleArgs;
  using roles::Verb;
  const Value map = Value::map({
      {text("collection"), text("roles")},
      {text("verbs"), Value::seq({text("Read"), unit_map(Value::integer(std::uint64_t{2}))})},
      {text("instances"), Value::seq({text(kA)})},
      {text("comment"), text("passed over")},
  });
  // Lenient reading passes over unknown keys such as comment, and the verbs list may mix names
  // with numbered maps.
  const auto rule = RuleArgs::read_batch(map, batch::Strictness::Lenient);
  EXPECT_EQ(rule, (RuleArgs{std::vector{*sdk::types::Uuid::parse(kA)}, std::nullopt, "roles", {Verb::Read, Verb::Update}}));
  EXPECT_EQ(rule.debug().compact(),
            "RuleArgs { instances: Some([" + kA + "]), excluded_instances: None, collection: \"roles\", verbs: [Read, "
            "Update] }");
  // The list form gives instances, excluded instances, collection and verbs in that order. A null
  // leaves a field unset, while an empty list sets it empty.
  EXPECT_EQ(RuleArgs::read_batch(Value::seq({Value::null(), Value::seq({}), text("c"), Value::seq({})}),
                                 batch::Strictness::Strict),
            (RuleArgs{std::nullopt, std::vector<sdk::types::Uuid>{}, "c", {}}));

  // A map needs both collection and verbs, a list needs exactly four elements, and each verb and
  // instance must itself read. Command-line text is not accepted.
  const Value refused[] = {
      Value::map({{text("collection"), text("roles")}}),                      // no verbs
      Value::map({{text("verbs"), Value::seq({})}}),                          // no collection
      Value::seq({Value::null(), Value::null(), text("c")}),                  // three elements
      Value::map({{text("collection"), text("c")}, {text("verbs"), Value::seq({text("read")})}}),
      Value::map({{text("collection"), text("c")}, {text("verbs"), Value::seq({})}, {text("instances"), Value::seq({text("x")})}}),
      text("-c roles"),
  };
  for (const auto& bad : refused) EXPECT_THROW(RuleArgs::read_batch(bad, batch::Strictness::Lenient), batch::Refusal);
}

}  // namespace
}  // namespace r42::cli::collections
