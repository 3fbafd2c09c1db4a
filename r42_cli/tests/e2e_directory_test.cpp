// End-to-end tests of the directory commands, `find directory-entries` and `create
// directory-entry`, against the fake ledger's program, which serves the directory service: the
// log-in token as it reaches the server, the exact request bytes, the printed entries, and the
// failures that end a run before or during its one call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "directory/api.pb.h"
#include "r42/protos/codec.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42_process.hpp"

namespace {

using r42::sdk::types::hex_encode;
using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::ProcessResult;
using r42::testing::R42;
using r42::testing::RecordedCall;
namespace directory = r42::directory;

// The same UUID in three spellings: hyphenated text as the command line takes it and as the alias
// blocks print it, bare hex as it stands inside the expected request hex, and the 16 raw bytes an
// Alias message holds.
const std::string kUuid = "00112233-4455-6677-8899-aabbccddeeff";
const std::string kUuidHex = "00112233445566778899aabbccddeeff";
const std::string kUuidBytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

// The reply hex as the product's own codec encodes it; the fake's script takes each reply as a hex
// string under the "hex" key, and hex needs no JSON escaping when spliced into the script.
std::string hex_of(const google::protobuf::Message& message) { return hex_encode(r42::protos::encode_to_vec(message)); }

// Every alias gets operator "op" and display name "DN"; the type is an int cast straight to the
// enum, so a test can pass a raw value such as 7 as it stands.
directory::Alias alias(std::string handle, int type, std::string id) {
  directory::Alias a;
  a.set_handle(std::move(handle));
  a.set_alias_type(static_cast<directory::Alias_Type>(type));
  a.set_account_set_id(std::move(id));
  a.set_operator_("op");
  a.set_display_name("DN");
  return a;
}

// Expected printout of one alias: six lines, handle_text passed already quoted and escaped, the id
// always kUuid and the operator always "op". The display name never appears in it, although
// alias() always sets one.
std::string pretty_alias(const std::string& handle_text, const std::string& type) {
  return "PrettyAlias {\n    _handle: " + handle_text + ",\n    _alias_type: " + type + ",\n    _account_set_id: " + kUuid +
         ",\n    _operator: \"op\",\n}\n";
}

// Returns the first metadata entry whose key equals name exactly, or nullopt. A missing header
// then compares unequal to any string in EXPECT_EQ instead of passing as empty.
std::optional<std::string> header(const RecordedCall& call, const std::string& name) {
  for (const auto& [key, value] : call.metadata) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// One r42 folder serves the whole test. start may replace the fake partway through, and token and
// no_token rewrite or delete the access.token file under that folder's home between runs.
class DirectoryCommands : public ::testing::Test {
 protected:
  // Starts a fresh fake whose script is the JSON object `script`.
  FakeLedgerProcess& start(const std::string& script) {
    // The old fake is destroyed before the new one is made, so the new fake's recorded calls start
    // from zero and a test's running total only holds between two starts.
    ledger_.reset();
    r42_.file("script.json", script);
    ledger_.emplace(std::vector<std::string>{"--script", (r42_.dir() / "script.json").native()});
    return *ledger_;
  }

  void token(const std::string& content) {
    auto folder = r42_.dir() / "home" / ".config" / "r42";
    std::filesystem::create_directories(folder);
    // Written in binary so the bytes land exactly as given, including non-ASCII white space and
    // the non-UTF-8 bytes that some tests feed.
    std::ofstream(folder / "access.token", std::ios::binary) << content;
  }

  // filesystem::remove returns false rather than throwing when the file is already gone, so
  // calling this twice is harmless.
  void no_token() { std::filesystem::remove(r42_.dir() / "home" / ".config" / "r42" / "access.token"); }

  // Runs r42 against the fake over plain HTTP/2.
  ProcessResult run(std::vector<std::string> args) {
    // The options go before the subcommand. This needs a started fake, since ledger_ is
    // dereferenced without a check.
    args.insert(args.begin(), {"--no-tls", "-s", ledger_->address()});
    return r42_.run(args);
  }

  // The one call that the last run made.
  RecordedCall last_call(std::size_t expected_total) {
    // Checks the fake's running total, not this run's count, so callers pass ++total and a run
    // that sent nothing or sent twice shows up. On an empty list it returns a blank RecordedCall,
    // so the following checks fail instead of crashing.
    auto calls = ledger_->calls();
    EXPECT_EQ(calls.size(), expected_total);
    return calls.empty() ? RecordedCall{} : calls.back();
  }

  R42 r42_;
  std::optional<FakeLedgerProcess> ledger_;
};

TEST_F(DirectoryCommands, TheTrimmedTokenGoesAlongAsBearerAndTheSearchAsked) {
  // An empty hex reply is an empty response message, which prints "next: " with nothing after it.
  start(R"({"SearchAliases": {"hex": ""}})");
  std::size_t total = 0;
  // The three token files differ only in surrounding white space, including the no-break space and
  // the ideographic space. All must yield "Bearer tok", so trimming covers Unicode white space,
  // not only ASCII.
  for (const std::string& content : {std::string("tok\n"), std::string("  tok\u00a0\n"), std::string("\ttok\u3000")}) {
    token(content);
    expect_run(run({"find", "directory-entries", "alias", "-a", "ab"}), 0, "next: \n", "", content);
    auto call = last_call(++total);
    EXPECT_EQ(call.path, "/r42.directory.DirectoryService/SearchAliases");
    // The request bytes are the same for each token file: the token affects only the header.
    EXPECT_EQ(call.request, "0a02616210" "14") << content;
    EXPECT_EQ(header(call, "authorization"), "Bearer tok") << content;
  }
  // The same search spelled three ways: full names, short forms (f, d, a, --pt, --handle) and
  // --token, with the options in different orders. All must send identical bytes; args[4] only
  // labels the failure.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"find", "directory-entries", "alias", "-a", "ab", "--page-token", "t", "--subject", "s"},
           {"f", "d", "a", "--subject", "s", "--pt", "t", "--handle", "ab"},
           {"find", "d", "alias", "--token", "t", "-a", "ab", "--subject", "s"},
       }) {
    expect_run(run(args), 0, "next: \n", "", args[4]);
    EXPECT_EQ(last_call(++total).request, "0a0261621014" "1a0174" "2a0173");
  }
  // A token file with nothing but white space leaves "Bearer " alone, which is still sent.
  token(" \n");
  expect_run(run({"find", "d", "a", "-a", "ab"}), 0, "next: \n", "", "empty token");
  EXPECT_EQ(header(last_call(++total), "authorization"), "Bearer ");
  // The handle goes as typed.
  expect_run(run({"find", "d", "a", "-a", " A b "}), 0, "next: \n", "", "blanks");
  EXPECT_EQ(last_call(++total).request, "0a0520412062201014");
}

TEST_F(DirectoryCommands, AliasesPrintOneBlockEachThenTheNextToken) {
  token("tok");
  directory::SearchAliasesResponse page;
  *page.add_aliases() = alias("al\"ice", 1, kUuidBytes);
  *page.add_aliases() = alias("b", 7, kUuidBytes);
  *page.add_aliases() = alias("c", 2, kUuidBytes);
  page.set_next_page_token("N1");
  // The script's reply is the three-alias page; types 1, 7 and 2 print as Email, Handle and Phone,
  // and the quote inside the first handle must come out escaped.
  start(R"({"SearchAliases": {"hex": ")" + hex_of(page) + "\"}}");
  expect_run(run({"find", "directory-entries", "alias", "-a", "a"}), 0,
             pretty_alias("\"al\\\"ice\"", "Email") + pretty_alias("\"b\"", "Handle") +
                 pretty_alias("\"c\"", "Phone") + "next: N1\n",
             "", "page");

  // An account set id of 15 bytes ends the command where it stands.
  directory::SearchAliasesResponse broken;
  *broken.add_aliases() = alias("a", 1, kUuidBytes);
  *broken.add_aliases() = alias("b", 2, kUuidBytes);
  *broken.add_aliases() = alias("c", 1, kUuidBytes.substr(1));
  *broken.add_aliases() = alias("d", 1, kUuidBytes);
  broken.set_next_page_token("N2");
  // The third alias's id is one byte short, so it must not print. The two blocks before it stay on
  // standard output, while the fourth block and the page token N2 never appear.
  start(R"({"SearchAliases": {"hex": ")" + hex_of(broken) + "\"}}");
  expect_run(run({"find", "directory-entries", "alias", "-a", "a"}), 1,
             pretty_alias("\"a\"", "Email") + pretty_alias("\"b\"", "Phone"),
             "Error: invalid length: expected 16 bytes, found 15\n", "15 bytes");
}

TEST_F(DirectoryCommands, LedgersPrintInReplyOrder) {
  token("tok");
  directory::ListLedgersResponse list;
  auto* first = list.add_ledgers();
  first->set_operator_("o\"2");
  first->set_url("https://l.test/");
  list.add_ledgers()->set_operator_("tab\there");
  // The script also answers SearchAliases, yet the run must record only one call.
  start(R"({"ListLedgers": {"hex": ")" + hex_of(list) + R"("}, "SearchAliases": {"hex": ""}})");
  expect_run(run({"find", "directory-entries", "ledger"}), 0,
             "Ledger {\n    operator: \"o\\\"2\",\n    url: \"https://l.test/\",\n}\n"
             "Ledger {\n    operator: \"tab\\there\",\n    url: \"\",\n}\n",
             "", "two");
  // Listing ledgers sends an empty request but still carries the bearer token.
  auto call = last_call(1);
  EXPECT_EQ(call.path, "/r42.directory.DirectoryService/ListLedgers");
  EXPECT_EQ(call.request, "");
  EXPECT_EQ(header(call, "authorization"), "Bearer tok");
  // --http changes nothing for the directory.
  expect_run(run({"--http", "find", "d", "l"}), 0,
             "Ledger {\n    operator: \"o\\\"2\",\n    url: \"https://l.test/\",\n}\n"
             "Ledger {\n    operator: \"tab\\there\",\n    url: \"\",\n}\n",
             "", "--http");

  // A fresh fake whose reply has no ledgers: nothing prints and the status is 0.
  start(R"({"ListLedgers": {"hex": ""}})");
  expect_run(run({"find", "directory-entries", "ledger"}), 0, "", "", "empty");
}

TEST_F(DirectoryCommands, CreateAliasSendsTheAliasWithItsTypeUpperCased) {
  token("tok\n");
  start(R"({"CreateAlias": {"hex": ""}, "CreateLedger": {"hex": ""}})");
  // The expected request for every email spelling. The phone request differs only in its last
  // byte, and the handle request lacks the last two bytes altogether.
  const std::string email = "0a0168" "120164" "2a10" + kUuidHex + "42016f" "5001";
  std::size_t total = 0;
  // Case, the dotless i, braces with upper-case hex, a urn:uuid: prefix and bare hex are all
  // accepted for the same alias and must produce identical bytes.
  for (const auto& [type, id, request] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"EMAIL", kUuid, email},
           {"email", kUuid, email},
           {"Email", kUuid, email},
           {"ema\u0131l", kUuid, email},  // dotless i upper-cases to I
           {"EMAIL", "{00112233-4455-6677-8899-AABBCCDDEEFF}", email},
           {"email", "urn:uuid:" + kUuid, email},
           {"email", kUuidHex, email},
           {"phone", kUuid, "0a0168" "120164" "2a10" + kUuidHex + "42016f" "5002"},
           {"handle", kUuid, "0a0168" "120164" "2a10" + kUuidHex + "42016f"},
       }) {
    expect_run(run({"create", "directory-entry", "alias", "-a", "h", "-d", "d", "-t", type, "-i", id, "-o", "o"}), 0, "",
               "", type + " " + id);
    auto call = last_call(++total);
    EXPECT_EQ(call.path, "/r42.directory.DirectoryService/CreateAlias");
    EXPECT_EQ(call.request, request) << type;
    EXPECT_EQ(header(call, "authorization"), "Bearer tok");
  }
  // Long option names, with an empty display name and an empty operator. The empty strings drop
  // out of the request, which is therefore shorter than the short-name form.
  expect_run(run({"c", "d", "a", "--handle", "h", "--display-name", "", "--alias-type", "PHONE", "--account-set-id",
                  kUuid, "--operator", ""}),
             0, "", "", "long names");
  EXPECT_EQ(last_call(++total).request, "0a0168" "2a10" + kUuidHex + "5002");

  // A type that is none of the three fails before anything is sent...
  for (const std::string type : {"mail", "e-mail", ""}) {
    expect_run(run({"create", "d", "a", "-a", "h", "-d", "d", "-t", type, "-i", kUuid, "-o", "o"}), 1, "",
               "Error: Invalid alias type\n", type);
  }
  // The three bad types added no call: the total is what it was before them.
  EXPECT_EQ(ledger_->calls().size(), total);
  // ...but only once the client is built: without a token file, that is the error.
  no_token();
  auto no_file = run({"create", "d", "a", "-a", "h", "-d", "d", "-t", "mail", "-i", kUuid, "-o", "o"});
  EXPECT_EQ(no_file.status, 1);
  // Only the start of the message and the file name are checked, since the full path depends on
  // the test folder.
  EXPECT_TRUE(no_file.err.starts_with("Error: File not found: ")) << no_file.err;
  EXPECT_NE(no_file.err.find("access.token"), std::string::npos) << no_file.err;

  token("tok");
  // The url is not checked: "not a url" is sent as typed.
  expect_run(run({"create", "directory-entry", "ledger", "-o", "o", "-u", "not a url"}), 0, "", "", "ledger");
  auto call = last_call(++total);
  EXPECT_EQ(call.path, "/r42.directory.DirectoryService/CreateLedger");
  EXPECT_EQ(call.request, "0a016f" "12096e6f7420612075726c");
}

TEST_F(DirectoryCommands, ObjectUrlPrintsTheReplyInFiveLines) {
  token("tok");
  directory::ObjectUrlResponse reply;
  // The explicit length of 28 keeps the trailing NUL byte, which a plain literal would drop; the
  // printout must show it as \0.
  reply.set_presigned_url(std::string("https://s3.test/p?a=1&b=\"2\"\0", 28));
  reply.set_url("u\n");
  start(R"({"CreateObjectUrl": {"hex": ")" + hex_of(reply) + "\"}}");
  for (const auto& form : {std::vector<std::string>{"create", "directory-entry", "object-url"},
                           std::vector<std::string>{"c", "d", "o"}}) {
    expect_run(run(form), 0,
               "ObjectUrlResponse {\n"
               "    presigned_url: \"https://s3.test/p?a=1&b=\\\"2\\\"\\0\",\n"
               "    object_id: \"\",\n"
               "    url: \"u\\n\",\n"
               "}\n",
               "", form[1]);
  }
  // Both forms called CreateObjectUrl with an empty request, and last_call(2) also confirms that
  // no other call happened.
  EXPECT_EQ(last_call(2).request, "");
}

TEST_F(DirectoryCommands, FailuresOfTheClientAndOfTheCall) {
  // ListLedgers has neither hex nor code. Going by the run below, the client then reports Internal
  // with "Missing response message.".
  start(R"({"ListLedgers": {}, "CreateAlias": {"code": "ALREADY_EXISTS", "message": "handle taken"}})");
  // Only bytes 0x20 to 0x7E can stand in the header: nothing is sent.
  for (const std::string& content : {std::string("to\nk"), std::string("to\tk"), std::string("t\u00e9k"),
                                     std::string("to\x7fk")}) {
    token(content);
    expect_run(run({"find", "d", "ledger"}), 1, "", "Error: failed to parse metadata value\n", content);
  }
  // Bytes that are not UTF-8 fail earlier, when the token file is read as text, with a different
  // error.
  token("\xff\xfe");
  expect_run(run({"find", "d", "ledger"}), 1, "", "Error: stream did not contain valid UTF-8\n", "not UTF-8");
  // None of the five token runs reached the fake.
  EXPECT_EQ(ledger_->calls().size(), 0u);

  // Without a server address nothing is read.
  no_token();
  // r42_.run is called directly, so no -s is passed. The token file is absent too, yet the error
  // names the missing address.
  expect_run(r42_.run({"find", "directory-entries", "ledger"}), 1, "", "Error: server addr missing\n", "no server");
  expect_run(r42_.run({"create", "directory-entry", "object-url"}), 1, "", "Error: server addr missing\n",
             "no server, create");

  token("tok");
  expect_run(run({"find", "d", "ledger"}), 1, "",
             "Error: status: Internal, message: \"Missing response message.\", details: [], metadata: MetadataMap { "
             "headers: {} }\n",
             "no message");
  expect_run(run({"create", "d", "a", "-a", "h", "-d", "d", "-t", "email", "-i", kUuid, "-o", "o"}), 1, "",
             "Error: status: AlreadyExists, message: \"handle taken\", details: [], metadata: MetadataMap { "
             "headers: {} }\n",
             "refused");
  // Two calls: only the last two runs got past building the client.
  EXPECT_EQ(ledger_->calls().size(), 2u);
}

TEST_F(DirectoryCommands, TheServersTextIsEscapedAndTheTokenItEchoesRedacted) {
  token("TOKEN123\n");
  directory::SearchAliasesResponse page;
  // The page token holds an OSC terminal sequence, CR LF followed by a forged "next:" line, and
  // the C1 control U+009B. Each must print escaped, so the output stays one line.
  page.set_next_page_token("N\x1b]0;t\x07\r\nnext: forged\xc2\x9b");
  start(R"({"SearchAliases": {"hex": ")" + hex_of(page) + "\"}}");
  expect_run(run({"find", "d", "a", "-a", "a"}), 0, "next: N\\u{1b}]0;t\\u{7}\\r\\nnext: forged\\u{9b}\n", "", "next");

  // The token stands whole in the status message and in a trailer: both are redacted, in the
  // report and in the log record; TOKEN1234 is another word and stays.
  start(R"({"ListLedgers": {"code": "UNAUTHENTICATED", "message": "bad token TOKEN123 (Bearer TOKEN123), not TOKEN1234",)"
        R"( "trailers": {"x-echo": "TOKEN123"}}})");
  // The same report must appear after "Error: " in a plain run and after "Command failed: " in the
  // debug log.
  const std::string report =
      "status: Unauthenticated, message: \"bad token <redacted> (<redacted>), not TOKEN1234\", details: [], metadata: "
      "MetadataMap { headers: {\"x-echo\": \"<redacted>\"} }";
  expect_run(run({"find", "d", "ledger"}), 1, "", "Error: " + report + "\n", "echo");
  auto verbose = run({"--verbose", "debug", "find", "d", "ledger"});
  EXPECT_EQ(verbose.status, 1);
  EXPECT_NE(verbose.err.find("Command failed: " + report), std::string::npos) << verbose.err;
  // No "TOKEN123" followed by a space may be left anywhere in the log; TOKEN1234 is allowed to
  // stay.
  EXPECT_EQ(verbose.err.find("TOKEN123 "), std::string::npos) << verbose.err;
}

// A token of 12 bytes or more is redacted wherever the server echoes it, glued to other text or
// percent-encoded around it.
TEST_F(DirectoryCommands, ALongTokenIsRedactedWhereverItStands) {
  // The trailing newline is trimmed, leaving a 29-character token, which is long enough for the
  // rule above.
  token("eyJhbGciOiJFZERTQSJ9.e30.c2ln\n");
  start(R"({"ListLedgers": {"code": "UNAUTHENTICATED", "message": "Bearer%20eyJhbGciOiJFZERTQSJ9.e30.c2ln, )"
        R"(access_token%3DeyJhbGciOiJFZERTQSJ9.e30.c2ln, tokeneyJhbGciOiJFZERTQSJ9.e30.c2ln_expired"}})");
  // "Bearer%20" and the token go together as a single <redacted>, while "access_token%3D", the
  // glued "token" and "_expired" stay around their own <redacted>.
  expect_run(run({"find", "d", "ledger"}), 1, "",
             "Error: status: Unauthenticated, message: \"<redacted>, access_token%3D<redacted>, "
             "token<redacted>_expired\", details: [], metadata: MetadataMap { headers: {} }\n",
             "glued");
}

// Each command line is refused before any call, with status 2, an empty standard output and a
// message on standard error. The causes are a missing kind, a missing handle, an unknown kind "x",
// an id of four hex digits, a missing id and a ledger without a url.
TEST_F(DirectoryCommands, UnusableCommandLinesEndWithStatusTwo) {
  start("{}");
  token("tok");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"find", "d"},
           {"create", "d"},
           {"find", "d", "a", "--subject", "s"},
           {"find", "d", "x"},
           {"create", "d", "a", "-a", "h", "-d", "d", "-t", "email", "-i", "0011", "-o", "o"},
           {"create", "d", "a", "-a", "h", "-d", "d", "-t", "email", "-o", "o"},
           {"create", "d", "ledger", "-o", "o"},
       }) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_FALSE(r.err.empty()) << args.back();
  }
  EXPECT_EQ(ledger_->calls().size(), 0u);
}

TEST_F(DirectoryCommands, BatchAndMigrationRuns) {
  token("tok");
  directory::ListLedgersResponse list;
  list.add_ledgers()->set_operator_("o");
  start(R"({"ListLedgers": {"hex": ")" + hex_of(list) + R"("}, "SearchAliases": {"hex": ""}})");
  // Two find commands in one batch file. In the list form, the alias arguments are handle, subject
  // and page token, with ~ as null, as the dry run below prints.
  r42_.file("find.yaml",
            "- cmd: {directoryEntries: {cmd: ledger}}\n"
            "- cmd: {directoryEntries: {cmd: {alias: [ab, ~, t]}}}\n");
  expect_run(run({"run", "find.yaml", "batch"}), 0, "Ledger {\n    operator: \"o\",\n    url: \"\",\n}\nnext: \n", "",
             "batch");
  // Both commands ran in order. The second request matches a search with page token t and no
  // subject.
  EXPECT_EQ(last_call(2).request, "0a0261621014" "1a0174");
  expect_run(run({"run", "find.yaml", "batch", "--dry-run"}), 0,
             "finding: DirectoryEntries {\n    cmd: Ledger,\n}\n"
             "finding: DirectoryEntries {\n    cmd: Alias {\n        handle: \"ab\",\n        subject: None,\n"
             "        page_token: Some(\n            \"t\",\n        ),\n    },\n}\n",
             "", "dry run");

  // A create command: a migration prints it in a dry run but refuses to run it, and a batch
  // refuses any command other than get, find or query.
  r42_.file("create.yaml", "- create: {directoryEntry: {ledger: [o, u]}}\n");
  expect_run(run({"run", "create.yaml", "migration", "--dry-run"}), 0,
             "creating: DirectoryEntry(\n    Ledger {\n        operator: \"o\",\n        url: \"u\",\n    },\n)\n", "",
             "migration dry run");
  expect_run(run({"run", "create.yaml", "migration"}), 1, "", "Error: Not supported\n", "migration");
  expect_run(run({"run", "create.yaml", "batch"}), 1, "",
             "Error: non Get/Find/Query command in batch Create { cmd: DirectoryEntry(Ledger { operator: \"o\", url: "
             "\"u\" }) }\n",
             "create in a batch");
  // Still two calls: neither create run sent anything.
  EXPECT_EQ(ledger_->calls().size(), 2u);
}

}  // namespace
