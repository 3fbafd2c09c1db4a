// End-to-end tests of `r42 find balances` against the fake ledger: ids on standard input in each
// format, one signed lookup per id in input order, and the balances on standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42_process.hpp"
#include "redirected_runs.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::ProcessResult;
using r42::testing::R42;

// Two ids in lower-case hex. The reply always names kIssuance, whichever id was asked, yet each
// output row pairs the asked id with the balance.
const std::string kLeaf = "01800002000000000900000000000003";
const std::string kIssuance = "ca923456000000000000000000000002";

// Every lookup answers the account kIssuance with balance 1234567.
std::string reply_script(const std::string& extra = "") {
  // extra is spliced in after the hex value inside the GetIndexedAccount object, so it must begin
  // with a comma. The balance is always 1234567.
  r42::sdk::transaction::IndexedAccount account;
  account.set_id(r42::sdk::types::AccountId::from_str(kIssuance).to_be_string());
  account.set_balance(1234567);
  account.mutable_instrument()->set_code("EUR");
  std::string hex = r42::sdk::types::hex_encode(account.SerializeAsString());
  return R"({"GetIndexedAccount": {"hex": ")" + hex + "\"" + extra + "}}";
}

class FindBalances : public ::testing::Test {
 protected:
  // The key file is written before every run, and each lookup is signed with it.
  void SetUp() override { r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519); }

  void start(const std::string& script) {
    r42_.file("script.json", script);
    // Each test calls start once, before its first run.
    ledger_.emplace(std::vector<std::string>{"--script", (r42_.dir() / "script.json").native()});
  }

  // in is the text fed to standard input.
  ProcessResult run(const std::vector<std::string>& args, const std::string& in) {
    return r42_.run(r42::testing::ledger_args(ledger_->address(), "k.der", args), in);
  }

  // The payloads of the lookups so far, in order.
  std::vector<std::string> payloads() const {
    // Also checks that every call so far was a GetIndexedAccount lookup with a verified signature.
    // All payloads are flattened in call order.
    std::vector<std::string> out;
    for (const auto& call : ledger_->calls()) {
      EXPECT_TRUE(call.path.ends_with("/GetIndexedAccount")) << call.path;
      EXPECT_EQ(call.signature_verified, true);
      for (const auto& p : call.payloads) out.push_back(p);
    }
    return out;
  }

  R42 r42_;
  std::optional<FakeLedgerProcess> ledger_;
};

TEST_F(FindBalances, CsvRowsAnswerEachIdInOrder) {
  start(reply_script());
  // The id column is found by its header, and the other columns are ignored. The upper-case id
  // prints in lower case.
  expect_run(run({"find", "balances"}, "name,id\nfoo," + kLeaf + "\nbar,CA923456000000000000000000000002\n"), 0,
             "id,balance\n" + kLeaf + ",1234567\n" + kIssuance + ",1234567\n", "", "csv");
  // One payload per row, in input order, each "0a10" followed by the id's hex.
  EXPECT_EQ(payloads(), (std::vector<std::string>{"0a10" + kLeaf, "0a10" + kIssuance}));

  // Nothing to answer: no header, no call. The same id twice is looked up twice.
  for (const std::string in : {"", "id\n", "id"}) expect_run(run({"find", "balances"}, in), 0, "", "", "empty");
  // Still two: none of the empty inputs sent a lookup.
  EXPECT_EQ(payloads().size(), 2u);
  // CRLF line endings and a quoted field are accepted, and the same id twice gives two rows and
  // two lookups.
  expect_run(run({"find", "bal", "-f", "csv"}, "id\r\n" + kLeaf + "\r\n\"" + kLeaf + "\""), 0,
             "id,balance\n" + kLeaf + ",1234567\n" + kLeaf + ",1234567\n", "", "twice");
  EXPECT_EQ(payloads().size(), 4u);
}

TEST_F(FindBalances, CsvFailuresKeepTheRowsBeforeThem) {
  start(reply_script());
  const std::string row = kLeaf + ",1234567\n";
  struct Case {
    std::string in;
    std::string out;
    std::string err;
  };
  // Byte counts are offsets of the failing record from the start of the input. In the third case
  // "name,id\n" is 8 bytes and each "foo,<id>\n" row 37, so baz starts at 8 + 37 + 37 = 82. A
  // fault found before any answered row leaves standard output empty, with no header.
  for (const auto& c : std::vector<Case>{
           {"name\nfoo\n", "", "Error: CSV deserialize error: record 1 (line 2, byte 5): missing field `id`\n"},
           {"id,id\n" + kLeaf + "," + kLeaf + "\n", "",
            "Error: CSV deserialize error: record 1 (line 2, byte 6): duplicate field `id`\n"},
           {"name,id\nfoo," + kLeaf + "\nbar," + kLeaf + "\nbaz\n", "id,balance\n" + row + row,
            "Error: CSV error: record 3 (line 4, byte 82): found record with 1 fields, but the previous record has 2 "
            "fields\n"},
           {"id\n" + kLeaf + "\nxyz\n", "id,balance\n" + row,
            "Error: CSV deserialize error: record 2 (line 3, byte 36): Odd number of digits\n"},
       }) {
    expect_run(run({"find", "balances"}, c.in), 1, c.out, c.err, c.in);
  }
}

// Standard input cannot make the run hold more than its bounds: a list read whole is at most
// 256 MiB, a csv record at most 1 MiB, and YAML nesting is checked before the parser builds
// anything. Endless input ends the run at once, within a memory bound that reading it without
// those bounds would pass.
TEST_F(FindBalances, InputBeyondItsBoundsIsRefused) {
  start(reply_script());
  // yes writes lines forever; its complaint when the pipe closes is thrown away.
  const std::string endless = "yes 2>/dev/null";
  struct Case {
    std::string feed, format, err;
  };
  for (const auto& c : std::vector<Case>{
           {endless, "json", "standard input is larger than 256 MiB"},
           {endless, "yaml", "standard input is larger than 256 MiB"},
           {endless, "raw", "standard input is larger than 256 MiB"},
           {"(echo id; " + endless + " | tr -d '\\n')", "csv",
            "CSV error: record 1 (line 2, byte 3): record larger than 1048576 bytes"},
           {"head -c 10485760 /dev/zero | tr '\\0' '['", "yaml", "recursion limit exceeded at line 1 column 129"},
           // A tag glued to the brackets does not hide them, nor does a quote inside a scalar.
           {"(printf -- '- !a'; head -c 10485760 /dev/zero | tr '\\0' '[')", "yaml",
            "recursion limit exceeded at line 1 column 132"},
           {"(printf '[a \"'; head -c 10485760 /dev/zero | tr '\\0' '[')", "yaml",
            "recursion limit exceeded at line 1 column 132"},
       }) {
    auto args = r42::testing::ledger_args(ledger_->address(), "k.der", {"find", "balances", "-f", c.format});
    // Every case must end with status 1, an empty standard output and exactly the expected
    // message.
    expect_run(r42_.run_bounded(c.feed, 640 << 10, args), 1, "", "Error: " + c.err + "\n", c.feed + " " + c.format);
  }
  // No case got past reading: no lookup was sent.
  EXPECT_TRUE(payloads().empty());
}

TEST_F(FindBalances, ALookupThatFailsEndsTheRun) {
  // The reply carries NOT_FOUND, so the run stops at the first id. The second id is never looked
  // up, and no header row prints.
  start(reply_script(R"(, "code": "NOT_FOUND", "message": "no account")"));
  expect_run(run({"find", "balances"}, "id\n" + kLeaf + "\n" + kLeaf + "\n"), 1, "",
             r42::testing::status_report("NotFound", "no account"), "not found");
  EXPECT_EQ(payloads().size(), 1u);
}

TEST_F(FindBalances, NoServerIsReportedWhateverTheInput) {
  // Without -s, the missing address is reported first, for valid, broken or empty input alike, in
  // csv and json. No fake is started here.
  for (const std::string& in : std::vector<std::string>{"id\n" + kLeaf + "\n", "garbage", ""}) {
    expect_run(r42_.run({"-k", "k.der", "find", "balances"}, in), 1, "", "Error: server addr missing\n", in);
    expect_run(r42_.run({"-k", "k.der", "find", "balances", "-f", "json"}, in), 1, "",
               "Error: server addr missing\n", in);
  }
}

// Started without standard input, r42 reads it as empty, as in any other format.
TEST_F(FindBalances, AClosedStandardInputIsEmptyInput) {
  start(reply_script());
  const std::vector<std::string> args = r42::testing::ledger_args(ledger_->address(), "k.der", {"find", "balances", "-f", "json"});
  ProcessResult empty = r42_.run(args, "");
  // The run is made with standard input closed, using the shell's "<&-".
  ProcessResult closed = r42::testing::run_with_closed(r42_, "<&-", args);
  expect_run(closed, empty.status, empty.out, empty.err, "<&-");
  // Empty input is not valid JSON, so both runs fail, and neither sends a lookup.
  EXPECT_NE(empty.status, 0);
  EXPECT_TRUE(payloads().empty());
}

TEST_F(FindBalances, ListFormatsPrintOneRecordPerId) {
  start(reply_script());
  struct Case {
    std::string format;
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"json", R"([{"id":")" + kLeaf + R"(","x":1},[")" + kIssuance + "\"]]",
            "{\n  \"id\": \"" + kLeaf + "\",\n  \"balance\": 1234567\n}\n{\n  \"id\": \"" + kIssuance +
                "\",\n  \"balance\": 1234567\n}\n"},
           {"raw", "[Account(id: \"" + kLeaf + "\"), (id: \"" + kIssuance + "\"),]",
            "(\n    id: \"" + kLeaf + "\",\n    balance: 1234567,\n)\n(\n    id: \"" + kIssuance +
                "\",\n    balance: 1234567,\n)\n"},
           {"yaml", "- id: " + kLeaf + "\n- {x: [1], id: " + kIssuance + "}\n",
            "id: '" + kLeaf + "'\nbalance: 1234567\n\nid: " + kIssuance + "\nbalance: 1234567\n\n"},
       }) {
    std::size_t before = payloads().size();
    expect_run(run({"find", "balances", "-f", c.format}, c.in), 0, c.out, "", c.format);
    auto sent = payloads();
    ASSERT_EQ(sent.size(), before + 2) << c.format;
    EXPECT_EQ(sent[before], "0a10" + kLeaf);
    EXPECT_EQ(sent[before + 1], "0a10" + kIssuance);
  }
  // An empty list succeeds and prints nothing, unlike empty input.
  expect_run(run({"find", "balances", "-f", "json"}, "[]"), 0, "", "", "empty list");
}

TEST_F(FindBalances, ListInputThatDoesNotReadSendsNothing) {
  start(reply_script());
  const std::string id = "\"" + kLeaf + "\"";
  // The 127 brackets fill columns 6 to 132, and the error is reported at column 133, the first
  // closing bracket.
  std::string deep = "[(x: ";
  for (int i = 0; i < 127; ++i) deep += "[";
  for (int i = 0; i < 127; ++i) deep += "]";
  deep += ", id: " + id + ")]";
  // Skipped fields of one record, each ten times the one before.
  std::string bomb = "- a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    // prev is ", *" plus the previous letter. items drops the leading ", " for the first
    // reference, then adds nine more, ten in all.
    std::string prev = std::string(", *") + static_cast<char>(c - 1);
    std::string items = prev.substr(2);
    for (int i = 1; i < 10; ++i) items += prev;
    bomb += std::string("  ") + c + ": &" + c + " [" + items + "]\n";
  }
  // The id is valid, so only the skipped fields can make the run fail.
  bomb += "  id: " + kLeaf + "\n";
  struct Case {
    std::string format;
    std::string in;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {"json", "[[]]", "invalid length 0, expected struct Account with 1 element at line 1 column 3"},
           {"json", "[{\"id\":" + id + ",\"id\":" + id + "}]", "duplicate field `id` at line 1 column 46"},
           {"json", "[{}]", "missing field `id` at line 1 column 3"},
           {"json", "[] []",
            "parse error at line 1, column 4: syntax error while parsing value - unexpected '['; expected end of "
            "input"},
           {"raw", "[Foo(id: " + id + ")]", "Expected struct `Account` but found `Foo` at line 1 column 2"},
           {"raw", deep, "Exceeded recursion limit at line 1 column 133"},
           {"raw", "[(id: " + id + ", id: " + id + ")]",
            "Unexpected duplicate field `id` in `Account` at line 1 column 43"},
           {"raw", "[(x: 1)]", "Unexpected missing field `id` in `Account` at line 1 column 8"},
           {"yaml", bomb, "repetition limit exceeded at line 5 column 38"},
           {"yaml", "- id: [1]\n", "invalid type: sequence, expected Hex-encoded byte buffer at line 1 column 7"},
           {"yaml", "- x: 1\n", "missing field `id` at line 1 column 3"},
       }) {
    expect_run(run({"find", "balances", "-f", c.format}, c.in), 1, "", "Error: " + c.err + "\n", c.in);
  }
  // No input here reached a lookup.
  EXPECT_TRUE(payloads().empty());
}

// The rows reach standard output as the buffer fills, while the input is still open.
TEST_F(FindBalances, CsvRowsFlowWhileTheInputIsOpen) {
  start(reply_script());
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions still install
  // standard input and output, because dup2 clears the flag on the copy. Otherwise the child would
  // hold in[1] open itself and never see its input end.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string key = (r42_.dir() / "k.der").native();
  // The process is spawned by hand, not through R42::run, so the test can read output while
  // standard input stays open. The environment holds only HOME.
  std::vector<std::string> args = {R42_EXE, "-s", ledger_->address(), "--no-tls", "-k", key, "find", "balances"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + (r42_.dir() / "home").native();
  char* envp[] = {home.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, R42_EXE, &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends. The output pipe then reaches EOF only when r42 exits, and
  // r42's input ends only when in[1] is closed.
  close(in[0]);
  close(out[1]);

  // 3 + 300 × 33 = 9903 bytes, well under a default Linux pipe's 64 KiB, so the single write
  // cannot block.
  std::string rows = "id\n";
  for (int i = 0; i < 300; ++i) rows += kLeaf + "\n";
  ASSERT_EQ(write(in[1], rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));

  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  // Each output row is 41 bytes (32 hex digits, a comma, 7 digits and a newline). Reaching 8192
  // bytes therefore needs about 200 rows answered while the input is still open. Expecting exactly
  // 8192 means output arrives as full 8192-byte buffers, not row by row and not only at the end.
  while (got.size() < 8192 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // A quiet second does not end the loop; only the deadline does.
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got.size(), 8192u);
  EXPECT_TRUE(got.starts_with("id,balance\n" + kLeaf + ",1234567\n"));

  // Closing the input lets r42 answer the remaining rows and exit, and it gets up to 600 × 100 ms
  // = 60 s to do so.
  close(in[1]);
  int status = 0;
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100'000);
  // Still running: kill and reap it, so no process outlives the test.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "r42 did not end after its input closed";
  }
  // Once r42 has exited, the write end is closed, so this loop drains the rest of the output until
  // EOF.
  while (true) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The 11-byte header plus 300 rows of 41 bytes: 12311 bytes in all.
  EXPECT_EQ(got.size(), 11u + 300u * 41u);
}

}  // namespace
