// End-to-end tests of the commands that speak plain HTTP to the server besides the ledger
// routes: `get image`, `create image` and the audit log of `get transfer`. The built r42 runs
// against r42_fake_ledger, with its REST side (--http) or its gRPC side, whose port answers no
// HTTP/1.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42/testing/hex.hpp"
#include "r42/testing/silent_listener.hpp"
#include "r42_process.hpp"

namespace {

using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::ProcessResult;
using r42::testing::R42;
using r42::testing::RecordedCall;
using Args = std::vector<std::string>;

// Transfer 5: context id 0a0b, 1700000000.123456 s, no steps, a success, pending.
const std::string kTransferHex = "080512020a0b2940222018240a06003802";
// Left open after the status field so tests can append either "\n}\n" or a tx_sender field and the
// closing brace.
const std::string kTransferJson =
    "{\n  \"tx_id\": 5,\n  \"context_id\": \"0a0b\",\n  \"timestamp\": {\n    \"secs_since_epoch\": 1700000000,\n"
    "    \"nanos_since_epoch\": 123456000\n  },\n  \"steps\": [],\n  \"success\": true,\n  \"status\": \"Pending\"";
// The enhanced form prints the context id as its bytes.
const std::string kEnhancedTransferJson =
    "{\n  \"tx_id\": 5,\n  \"context_id\": [\n    10,\n    11\n  ],\n" + kTransferJson.substr(kTransferJson.find("  \"timestamp"));
// The audit log route for transfer 5, the id every test here asks for.
const std::string kAuditTarget = "/block-explorer/api/v1/audit_log/5";

// The fake's script takes bodies as hex, so JSON records are hex-encoded first.
std::string hex_of(const std::string& text) { return r42::testing::to_hex(text); }

// Holds one r42 directory with k.der and at most one fake; server() and url() dereference ledger_,
// so start() must come first.
class HttpCommands : public ::testing::Test {
 protected:
  // Written before any test runs; commands that need a key pass -k k.der.
  HttpCommands() { r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519); }

  // The fake started with `script`; over its REST side unless `grpc`.
  FakeLedgerProcess& start(const std::string& script, bool grpc = false) {
    // Rewritten on each start, so a later start() uses the new script.
    r42_.file("script.json", script);
    Args args = {"--script", (r42_.dir() / "script.json").native()};
    // --http goes first unless grpc, selecting the fake's REST side.
    if (!grpc) args.insert(args.begin(), "--http");
    ledger_.emplace(args);
    return *ledger_;
  }

  // The fake's address with TLS off, for placing before a subcommand.
  Args server() const { return {"-s", ledger_->address(), "--no-tls"}; }

  // global is taken by value, so appending the subcommand leaves the caller's vector unchanged.
  ProcessResult run(Args global, const Args& args) {
    global.insert(global.end(), args.begin(), args.end());
    return r42_.run(global);
  }

  // Absolute URL of a target on the fake, as r42 prints it in its errors.
  std::string url(const std::string& target) const { return "http://" + ledger_->address() + target; }

  R42 r42_;
  std::optional<FakeLedgerProcess> ledger_;
};

// Over gRPC the audit log cannot be had: one note, the transfer without a sender.
TEST_F(HttpCommands, GetTransferOverGrpcPrintsTheTransferAfterTheAuditLogNote) {
  // true selects the gRPC side, whose port answers no HTTP/1.1 request for the audit log.
  auto& ledger = start(R"({"GetTransfer": {"hex": ")" + kTransferHex + R"("}})", true);
  Args global = server();
  global.insert(global.end(), {"-k", "k.der"});
  auto ran = run(global, {"get", "transfer", "5", "-f", "json"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, kTransferJson + "\n}\n");
  // Exactly one line on standard error: the audit log note, and the run still succeeds.
  EXPECT_TRUE(ran.err.starts_with("Failed to get audit log: ")) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/GetTransfer");
  ASSERT_EQ(calls[0].payloads.size(), 1u);
  // The GetTransfer request as hex, checked as the single payload sent.
  EXPECT_EQ(calls[0].payloads[0], "0805");

  // Without -s the run fails before contacting anything, and the fake's count stays 1.
  expect_run(r42_.run({"-k", "k.der", "get", "transfer", "5"}), 1, "", "Error: server addr missing\n", "no server");
  EXPECT_EQ(ledger.calls().size(), 1u);
}

TEST_F(HttpCommands, GetTransferOverRestAsksTheAuditLogFirst) {
  // The record carries keys beyond those read ("x" in data, "y" beside it), and the run still
  // succeeds.
  const std::string record =
      R"({"data": {"tx_id": "5", "action": "a", "entity_type": "e", "status": 1, "public_key": "pk", "timestamp": "t", "x": 0}, "y": []})";
  auto& ledger = start(R"({"GetTransfer": {"hex": ")" + kTransferHex + R"("},
      "http": {")" + kAuditTarget + R"(": {"hex": ")" + hex_of(record) + R"("}}})");
  Args global = {"--http", "-k", "k.der"};
  auto s = server();
  global.insert(global.end(), s.begin(), s.end());
  // The record's public_key becomes tx_sender, appended after status.
  const std::string sender = ",\n  \"tx_sender\": \"pk\"\n}\n";
  expect_run(run(global, {"get", "transfer", "5", "-f", "json"}), 0, kTransferJson + sender, "", "plain");
  // "t" and -e also give the sender, with the enhanced form's context id.
  expect_run(run(global, {"get", "t", "5", "-e", "-f", "json"}), 0, kEnhancedTransferJson + sender, "", "enhanced");
  auto calls = ledger.calls();
  // Two runs of two calls: each asks the audit log first, then GetTransfer.
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i].http_method, "GET");
    EXPECT_EQ(calls[i].target, kAuditTarget);
    EXPECT_EQ(calls[i].request, "");
    for (const auto& [name, value] : calls[i].metadata) {
      EXPECT_TRUE(name != "content-type" && name != "expect" && name != "authorization") << name;
    }
    EXPECT_EQ(calls[i + 1].path, "/r42.sdk.R42QueryService/GetTransfer");
  }
}

// The record names transaction 6 while 5 is asked, and GetTransfer itself answers NOT_FOUND.
TEST_F(HttpCommands, AnAuditRecordOfAnotherTransactionGivesNoSender) {
  const std::string record =
      R"({"data": {"tx_id": "6", "action": "a", "entity_type": "e", "status": 1, "public_key": "pk", "timestamp": "t"}})";
  start(R"({"GetTransfer": {"code": "NOT_FOUND", "message": "no"},
      "http": {")" + kAuditTarget + R"(": {"hex": ")" + hex_of(record) + R"("}}})");
  Args global = {"--http", "-k", "k.der"};
  auto s = server();
  global.insert(global.end(), s.begin(), s.end());
  auto ran = run(global, {"get", "transfer", "5"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  // The audit log note comes first, then the error that ends the run.
  EXPECT_TRUE(ran.err.starts_with("Failed to get audit log: audit record names transaction \"6\", not 5\nError: "))
      << ran.err;
}

TEST_F(HttpCommands, GetImagePrintsTheBodyInBase64) {
  // foo answers "abc", none an empty body, gone 404, and the last route is the encoded form of "a
  // b/../c?x".
  auto& ledger = start(R"({"http": {"/images/foo": {"hex": "616263"}, "/images/none": {},
      "/images/gone": {"status": 404}, "/images/a%20b%2F..%2Fc%3Fx": {"hex": "00ff"}}})");
  // No key is needed.
  expect_run(run(server(), {"get", "image", "foo"}), 0, "YWJj\n", "", "body");
  // An empty body is reported on standard error as not found, with status 0.
  expect_run(run(server(), {"get", "i", "none"}), 0, "", "Image none not found\n", "empty");
  expect_run(run(server(), {"get", "image", "gone"}), 1, "",
             "Error: HTTP status client error (404 Not Found) for url (" + url("/images/gone") + ")\n", "404");
  // The name is percent-encoded as one path segment, so "/" and "?" do not change the route; bytes
  // 00ff print as AP8=.
  expect_run(run(server(), {"get", "image", "a b/../c?x"}), 0, "AP8=\n", "", "encoded");
  // ".." is refused before sending, which is why four calls are recorded, not five.
  expect_run(run(server(), {"get", "image", ".."}), 1, "", "Error: invalid image name: \"..\"\n", "dot dot");
  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 4u);
  const std::vector<std::string> targets = {"/images/foo", "/images/none", "/images/gone", "/images/a%20b%2F..%2Fc%3Fx"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].http_method, "GET");
    EXPECT_EQ(calls[i].target, targets[i]);
    EXPECT_EQ(calls[i].request, "");
  }
}

TEST_F(HttpCommands, CreateImagePutsTheBytes) {
  // moved answers 302 to /images/foo; the client is expected not to follow it.
  auto& ledger = start(R"({"http": {"/images/foo": {}, "/images/a%20b%2Fc": {"status": 204},
      "/images/gone": {"status": 404}, "/images/moved": {"status": 302, "headers": {"Location": "/images/foo"}}}})");
  // The explicit length keeps the NUL byte, which a C string would cut off.
  r42_.file("img.bin", std::string("\x89PNG\0\x01", 6));
  // -d takes base64: YWJj is sent as the bytes 616263.
  expect_run(run(server(), {"create", "image", "-n", "foo", "-d", "YWJj"}), 0, "", "", "data");
  expect_run(run(server(), {"create", "i", "-n", "a b/c", "--file", "img.bin"}), 0, "", "", "file");
  auto gone = run(server(), {"create", "image", "-n", "gone", "-d", "YWJj"});
  expect_run(gone, 1, "", "Error: HTTP status client error (404 Not Found) for url (" + url("/images/gone") + ")\n",
             "404");
  // This error also prints its cause chain, repeating the redirect message.
  expect_run(run(server(), {"create", "image", "-n", "moved", "-d", "YWJj"}), 1, "",
             "Error: error following redirect for url (" + url("/images/moved") +
                 "): redirects are not followed (302 Found, to /images/foo)\n\nCaused by:\n"
                 "    redirects are not followed (302 Found, to /images/foo)\n",
             "302");
  // foo, the encoded name, gone and moved; none of the refusals below add a call.
  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].target, "/images/foo");
  EXPECT_EQ(calls[0].request, "616263");
  EXPECT_EQ(calls[1].target, "/images/a%20b%2Fc");
  EXPECT_EQ(calls[1].request, "89504e470001");
  EXPECT_EQ(calls[3].target, "/images/moved");
  for (const auto& call : calls) {
    EXPECT_EQ(call.http_method, "PUT");
    for (const auto& [name, value] : call.metadata) {
      EXPECT_TRUE(name != "content-type" && name != "expect" && name != "authorization") << name;
    }
  }

  // Refused before anything is sent: the bytes, the name, the parser.
  expect_run(run(server(), {"create", "image", "-n", "foo", "-d", "@@"}), 1, "",
             "Error: Invalid byte 64, offset 0.\n", "bad base64");
  auto missing = run(server(), {"create", "image", "-n", "foo", "-f", "missing.png"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: No such file or directory")) << missing.err;
  expect_run(run(server(), {"create", "image", "-n", "..", "-d", "YWJj"}), 1, "", "Error: invalid image name: \"..\"\n",
             "dot dot");
  // -d and -f together are a usage error, status 2.
  EXPECT_EQ(run(server(), {"create", "image", "-n", "foo", "-d", "x", "-f", "y"}).status, 2);
  // Still four: every refusal above happened before sending.
  EXPECT_EQ(ledger.calls().size(), 4u);

  // Without any source, the missing option is reported before the missing server.
  expect_run(r42_.run({"create", "image", "-n", "foo"}), 1, "",
             "Neither image file or data given\nError: Required option missing\n", "neither, no server");
  expect_run(r42_.run({"create", "image", "-n", "foo", "-d", "YWJj"}), 1, "", "Error: server addr missing\n",
             "no server");
}

// A migration file may name both sources, and its dry run shows the entry; a migration does not
// upload images.
TEST_F(HttpCommands, ImageEntriesOfMigrationsAreReadButNotRun) {
  // The gRPC side with an empty script; the assertion below checks that nothing reached it.
  auto& ledger = start("{}", true);
  r42_.file("m.yaml", "- create: {image: {name: foo, data: YWJj, file: f}}\n");
  // A dry run prints the parsed entry with both data and file and needs neither server nor key.
  expect_run(r42_.run({"run", "m.yaml", "migration", "--dry-run"}), 0,
             "creating: Image {\n    name: \"foo\",\n    data: Some(\n        \"YWJj\",\n    ),\n    file: Some(\n"
             "        \"f\",\n    ),\n}\n",
             "", "dry run");
  Args global = server();
  global.insert(global.end(), {"-k", "k.der"});
  // A real run refuses the image entry with "Not supported".
  expect_run(run(global, {"run", "m.yaml", "migration"}), 1, "", "Error: Not supported\n", "migration");
  EXPECT_TRUE(ledger.calls().empty());
}

// An image reply is refused as soon as it declares more than an image may hold, and the reply to
// an upload, which is never used, may hold no more than a ledger reply.
TEST(ImageReplies, AreBoundedByWhatTheyAre) {
  R42 r42;
  r42::testing::FakeLedger ledger(r42::testing::FakeLedger::Interface::Http);
  // One byte over 4 MiB as the reply to the upload.
  ledger.on_http("/images/big", r42::testing::HttpReply{200, std::string((4 << 20) + 1, 'x')});
  const std::string put_url = "http://" + ledger.address() + "/images/big";
  // The upload's reply is cut at 4 MiB, and the error carries its cause chain.
  expect_run(r42.run({"-s", ledger.address(), "--no-tls", "create", "image", "-n", "big", "-d", "YWJj"}), 1, "",
             "Error: request or response body error for url (" + put_url +
                 "): the reply is larger than 4 MiB\n\nCaused by:\n    the reply is larger than 4 MiB\n",
             "upload");
  ASSERT_EQ(ledger.calls().size(), 1u);
  EXPECT_EQ(ledger.calls()[0].http_method, "PUT");

  // A server that declares a terabyte and sends none of it: the reply fails at once, not when the
  // run's time is up.
  r42::testing::SilentListener server;
  // Set once r42 exits, so each wait loop in serve ends.
  std::atomic<bool> done{false};
  // Takes one connection, reads it up to the end of the request head, declares a 2^40-byte body,
  // then holds the socket open with no body until done.
  std::thread serve([&] {
    int fd = -1;
    while (!done && (fd = server.take()) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No connection came before done.
    if (fd < 0) return;
    std::string head;
    char buffer[4096];
    // 100 ms poll timeouts let done be checked while waiting for the head.
    while (!done && head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // EOF or an error ends reading, and the header is sent anyway.
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
    }
    // 1099511627776 is 2^40 bytes, one terabyte, far beyond the 256 MiB bound.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n";
    (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(fd);
  });
  // Runs on this thread while serve answers, so the refusal must come from the declared length,
  // not from a body.
  auto ran = r42.run({"-s", server.address(), "--no-tls", "get", "image", "huge"});
  // Set only after r42 exits, so serve closes the socket and join() returns.
  done = true;
  serve.join();
  expect_run(ran, 1, "",
             "Error: request or response body error for url (http://" + server.address() +
                 "/images/huge): the reply is larger than 256 MiB\n\nCaused by:\n    the reply is larger than 256 "
                 "MiB\n",
             "declared");
}

}  // namespace
