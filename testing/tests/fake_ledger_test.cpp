/*
 * Tests a fake gRPC ledger server that answers scripted replies by method path and records each
 * call it receives. The record holds the metadata, the raw and decoded request, and the result of
 * the signature check. ClientCall drives one generic-stub call over a completion queue, one
 * operation at a time. exchange turns a whole call into an Outcome with its messages, status and
 * both metadata sets. The tests cover status scripting, streaming with delays, the HTTP/2 wire
 * form seen through libcurl, the receive limit and gzip, flow control, cancellation when the fake
 * is destroyed, TLS, and the standalone executable driven by a JSON script.
 */
#include "r42/testing/fake_ledger.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/signing/p256.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "sdk/transaction/transaction.pb.h"

// Passed to posix_spawn so the spawned fake executable inherits this test's environment.
extern char** environ;

namespace {

using r42::testing::FakeLedger;
using r42::testing::LedgerCall;
using r42::testing::Metadata;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
using r42::testing::ScratchDir;
using r42::testing::TlsIdentity;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::Pair;

// Full method paths as gRPC sends them in the request path; the fake keys its scripts and its
// records by these strings.
constexpr char kGetIndexedAccount[] = "/r42.sdk.R42QueryService/GetIndexedAccount";
constexpr char kGetBank[] = "/r42.sdk.R42QueryService/GetBank";
constexpr char kGetChainInfo[] = "/r42.sdk.R42QueryService/GetChainInfo";
constexpr char kObserveMetrics[] = "/r42.sdk.R42QueryService/ObserveMetrics";
constexpr char kBulk[] = "/r42.sdk.R42TxService/BulkCreateTransactions";

// The optional channel arguments let tests turn off accepted compression or HTTP/2 window growth
// for one channel.
std::shared_ptr<grpc::Channel> plain_channel(const FakeLedger& ledger,
                                             const grpc::ChannelArguments& args = {}) {
  return grpc::CreateCustomChannel(ledger.address(), grpc::InsecureChannelCredentials(), args);
}

// Reads the whole file as bytes; the TLS test uses it to load PEM root certificates.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One call made with the generic stub and driven step by step, as a client of raw bytes
// makes it: the request is sent at once, replies are read one by one on demand.
class ClientCall {
 public:
  // Metadata is added to the context before the call starts, because it goes out with the initial
  // headers. The single request message is written and the writes are then closed, so the server
  // sees a complete request even on a streaming method. Each step waits for its own completion
  // before the next one starts.
  ClientCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
             const std::string& request, const Metadata& metadata = {}) {
    for (const auto& [name, value] : metadata) context_.AddMetadata(name, value);
    grpc::GenericStub stub(channel);
    stream_ = stub.PrepareCall(&context_, path, &queue_);
    step([&](void* tag) { stream_->StartCall(tag); });
    grpc::Slice slice(request);
    grpc::ByteBuffer buffer(&slice, 1);
    step([&](void* tag) { stream_->Write(buffer, tag); });
    step([&](void* tag) { stream_->WritesDone(tag); });
  }

  // A call that was never finished is cancelled and then finished, so no operation is left
  // pending. The queue is then shut down and drained, which gRPC requires before a CompletionQueue
  // is destroyed.
  ~ClientCall() {
    if (!finished_) {
      context_.TryCancel();
      finish();
    }
    queue_.Shutdown();
    void* tag;
    bool ok;
    while (queue_.Next(&tag, &ok)) {
    }
  }

  // The next reply message, or nothing at the end of the stream.
  std::optional<std::string> read() {
    grpc::ByteBuffer buffer;
    if (!step([&](void* tag) { stream_->Read(&buffer, tag); })) return std::nullopt;
    std::vector<grpc::Slice> slices;
    // A ByteBuffer may hold several slices; they are concatenated in order to rebuild the message
    // bytes.
    EXPECT_TRUE(buffer.Dump(&slices).ok());
    std::string out;
    for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
    return out;
  }

  // Call this after read() has returned nothing. It marks the call finished, so the destructor
  // will not cancel it.
  grpc::Status finish() {
    grpc::Status status;
    step([&](void* tag) { stream_->Finish(&status, tag); });
    finished_ = true;
    return status;
  }

  grpc::ClientContext& context() { return context_; }

 private:
  // Starts one operation with this object as its tag and blocks until the queue returns an event.
  // Only one operation is ever pending, so that event belongs to this operation. Returns the ok
  // flag of the operation; the expectation fails if the queue was already shut down.
  template <class Op>
  bool step(Op op) {
    op(this);
    void* tag = nullptr;
    bool ok = false;
    EXPECT_TRUE(queue_.Next(&tag, &ok));
    return ok;
  }

  grpc::ClientContext context_;
  grpc::CompletionQueue queue_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream_;
  // Tells the destructor whether the call still needs a cancel and a finish.
  bool finished_ = false;
};

// Everything a client sees of one whole call.
struct Outcome {
  std::vector<std::string> messages;
  grpc::Status status;
  // Initial and trailing metadata as owned name/value pairs, so they outlive the call's context.
  Metadata initial;
  Metadata trailing;
};

// Copies the string_refs into owned strings, because they point into a ClientContext that is
// destroyed when exchange returns. The multimap iterates by name, so the output is ordered by
// name.
Metadata sorted(const std::multimap<grpc::string_ref, grpc::string_ref>& entries) {
  Metadata out;
  for (const auto& [name, value] : entries) {
    out.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  return out;
}

// Reads messages until the stream ends, then finishes the call. The metadata is collected last,
// because the trailing metadata is only available after Finish has completed.
Outcome exchange(const std::shared_ptr<grpc::Channel>& channel, const std::string& path, const std::string& request,
                 const Metadata& metadata = {}) {
  ClientCall call(channel, path, request, metadata);
  Outcome out;
  while (auto message = call.read()) out.messages.push_back(*message);
  out.status = call.finish();
  out.initial = sorted(call.context().GetServerInitialMetadata());
  out.trailing = sorted(call.context().GetServerTrailingMetadata());
  return out;
}

// The signature covers the serialized payload bytes exactly as they are stored in the envelope.
// The signer's algorithm number is cast straight to the proto enum, so the two numberings have to
// agree.
r42::sdk::RequestEnvelope sign(const r42::signing::DynSigner& key,
                               const google::protobuf::Message& request) {
  r42::sdk::RequestEnvelope envelope;
  envelope.set_payload(r42::protos::encode_to_vec(request));
  auto* signature = envelope.mutable_signature();
  signature->set_public_key(std::string(key.public_key()));
  signature->set_signature(key.sign(envelope.payload()));
  signature->set_algorithm(
      static_cast<r42::sdk::transaction::Signature::Algorithm>(key.algorithm()));
  return envelope;
}

// Builds a 16-byte id: fifteen 0x01 bytes followed by last. For example, '\x07' gives fifteen 0x01
// bytes and then 0x07.
r42::sdk::transaction::GetAccountRequest account_request(char last) {
  r42::sdk::transaction::GetAccountRequest request;
  request.set_id(std::string(15, '\x01') + last);
  return request;
}

// A metrics message with only transfer_count set. It serves both as a streamed reply and as a
// signed request body.
r42::sdk::TransactionMetrics metrics(std::uint64_t count) {
  r42::sdk::TransactionMetrics out;
  out.set_transfer_count(count);
  return out;
}

std::string encode(const google::protobuf::Message& message) {
  return r42::protos::encode_to_vec(message);
}

// Each test gets a fresh ledger. channel_ is declared after ledger_, so it is initialized from an
// already-constructed ledger. key_ signs the envelopes sent in these tests.
class FakeLedgerTest : public ::testing::Test {
 protected:
  FakeLedger ledger_;
  std::shared_ptr<grpc::Channel> channel_ = plain_channel(ledger_);
  r42::signing::Ed25519 key_ = r42::signing::Ed25519::new_key_pair(std::nullopt);
};

// The reply is computed from the recorded call; the record holds the metadata, the raw and
// decoded request and the outcome of the signature check.
TEST_F(FakeLedgerTest, RecordsSignedCallsAndAnswersFromTheRequest) {
  // The handler echoes the requested id with balance 5, which shows that a reply can depend on the
  // decoded request.
  ledger_.on(kGetIndexedAccount, [](const LedgerCall& call) {
    r42::sdk::transaction::IndexedAccount account;
    account.set_id(call.payload<r42::sdk::transaction::GetAccountRequest>().id());
    account.set_balance(5);
    return Reply::ok(account);
  });

  // tamper flips one bit of the signature, and refuse turns on the fake's refusal of bad
  // signatures. Only the tampered-and-refused case fails. A tampered call without refusal is still
  // answered OK but is recorded as unverified, and a valid call passes even with refusal on.
  struct Case {
    const char* name;
    bool tamper;
    bool refuse;
    grpc::StatusCode code;
  };
  for (const Case& c : {Case{"valid", false, false, grpc::StatusCode::OK},
                        Case{"tampered", true, false, grpc::StatusCode::OK},
                        Case{"tampered, refused", true, true, grpc::StatusCode::UNAUTHENTICATED},
                        Case{"valid, refusing", false, true, grpc::StatusCode::OK}}) {
    SCOPED_TRACE(c.name);
    // Clearing the record between cases makes calls()[0] the call of the current case.
    ledger_.clear_calls();
    ledger_.refuse_bad_signatures(c.refuse);
    r42::sdk::RequestEnvelope envelope = sign(key_, account_request('\x07'));
    // XOR with 1 flips the lowest bit of the first signature byte. The envelope still parses, but
    // the signature no longer verifies.
    if (c.tamper) envelope.mutable_signature()->mutable_signature()->at(0) ^= 1;
    const std::string request = encode(envelope);

    Outcome out = exchange(channel_, kGetIndexedAccount, request,
                           {{"authorization", "Bearer tok-1"}});
    EXPECT_EQ(out.status.error_code(), c.code) << out.status.error_message();

    // A snapshot of the recorded calls, taken after exchange has fully finished.
    std::vector<LedgerCall> calls = ledger_.calls();
    ASSERT_EQ(calls.size(), 1u);
    const LedgerCall& call = calls[0];
    EXPECT_EQ(call.path, kGetIndexedAccount);
    EXPECT_EQ(call.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(call.header_count("authorization"), 1u);
    EXPECT_TRUE(call.received);
    EXPECT_EQ(call.request, request);
    EXPECT_EQ(call.request_error, "");
    ASSERT_EQ(call.envelopes.size(), 1u);
    EXPECT_EQ(call.envelope().SerializeAsString(), envelope.SerializeAsString());
    ASSERT_NE(call.envelopes[0].payload, nullptr);
    EXPECT_EQ(call.envelopes[0].payload->GetTypeName(), "r42.sdk.transaction.GetAccountRequest");
    EXPECT_EQ(call.payload<r42::sdk::transaction::GetAccountRequest>().id(),
              account_request('\x07').id());
    // The per-envelope flag and the call-level flag both follow the tampering, and neither depends
    // on whether refusal is on.
    EXPECT_EQ(call.envelopes[0].verified, !c.tamper);
    EXPECT_EQ(call.signature_verified, !c.tamper);

    if (c.code == grpc::StatusCode::OK) {
      ASSERT_EQ(out.messages.size(), 1u);
      auto account = r42::protos::decode<r42::sdk::transaction::IndexedAccount>(out.messages[0]);
      EXPECT_EQ(account.id(), account_request('\x07').id());
      EXPECT_EQ(account.balance(), 5u);
    } else {
      // A refused call carries no message, and its status message is fixed to "invalid signature".
      EXPECT_EQ(out.status.error_message(), "invalid signature");
      EXPECT_TRUE(out.messages.empty());
    }
  }
}

// The fake's own check of both algorithms: a good signature, one with a flipped byte, and one
// that names the other algorithm.
TEST_F(FakeLedgerTest, SignaturesOfBothAlgorithmsAreChecked) {
  // An empty OK reply; this test only inspects what was recorded.
  ledger_.on(kBulk, Reply::ok(r42::sdk::BulkTransactionsResponse()));
  r42::sdk::transaction::TransactionRequestPayload payload;
  payload.set_nonce(3);
  auto p256 = r42::signing::P256::new_key_pair(std::nullopt);
  // Both signers are used through the DynSigner base, so sign() and the algorithm check are
  // exercised for each algorithm.
  for (const r42::signing::DynSigner* key : {static_cast<const r42::signing::DynSigner*>(&key_),
                                             static_cast<const r42::signing::DynSigner*>(&p256)}) {
    SCOPED_TRACE(key->algorithm());
    ledger_.clear_calls();
    r42::sdk::BulkTransactions batch;
    // Three identically signed envelopes. The second gets its last signature byte flipped. The
    // third keeps its bytes but names the other algorithm, so verifying it under that algorithm
    // fails.
    for (int i = 0; i < 3; ++i) *batch.add_transactions() = sign(*key, payload);
    batch.mutable_transactions(1)->mutable_signature()->mutable_signature()->back() ^= 1;
    batch.mutable_transactions(2)->mutable_signature()->set_algorithm(
        key->algorithm() == r42::signing::kAlgorithmEd25519
            ? r42::sdk::transaction::Signature::P256_SHA256_ASN1
            : r42::sdk::transaction::Signature::ED25519);
    exchange(channel_, kBulk, encode(batch));
    std::vector<LedgerCall> calls = ledger_.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].envelopes.size(), 3u);
    EXPECT_TRUE(calls[0].envelopes[0].verified);
    EXPECT_FALSE(calls[0].envelopes[1].verified);
    EXPECT_FALSE(calls[0].envelopes[2].verified);
  }
}

TEST_F(FakeLedgerTest, ChecksEveryEnvelopeOfABatchAndNoneOfAnUnsignedCall) {
  ledger_.on(kBulk, Reply::ok(r42::sdk::BulkTransactionsResponse()));
  r42::sdk::transaction::TransactionRequestPayload payload;
  payload.set_nonce(9);
  r42::sdk::BulkTransactions batch;
  *batch.add_transactions() = sign(key_, payload);
  *batch.add_transactions() = sign(key_, payload);
  // Appending one byte to the second payload breaks its signature and also leaves bytes that do
  // not parse as the payload type, as the assertions below expect.
  batch.mutable_transactions(1)->set_payload(batch.transactions(1).payload() + "x");
  exchange(channel_, kBulk, encode(batch));
  // GetChainInfo's empty body decodes as google.protobuf.Empty, not as an envelope, so no
  // signature check runs and signature_verified stays empty.
  exchange(channel_, kGetChainInfo, "");
  exchange(channel_, kGetBank, "\x0a\x05junk");  // a length that runs past the end

  std::vector<LedgerCall> calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(calls[0].envelopes.size(), 2u);
  EXPECT_TRUE(calls[0].envelopes[0].verified);
  EXPECT_EQ(calls[0].payload<r42::sdk::transaction::TransactionRequestPayload>(0).nonce(), 9u);
  EXPECT_FALSE(calls[0].envelopes[1].verified);
  EXPECT_EQ(calls[0].envelopes[1].payload, nullptr);
  EXPECT_EQ(calls[0].envelopes[1].payload_error,
            "the bytes do not parse as r42.sdk.transaction.TransactionRequestPayload");
  // With one of the two envelopes failing, the call as a whole counts as unverified.
  EXPECT_EQ(calls[0].signature_verified, false);

  EXPECT_EQ(calls[1].signature_verified, std::nullopt);
  ASSERT_NE(calls[1].message, nullptr);
  EXPECT_EQ(calls[1].message->GetTypeName(), "google.protobuf.Empty");
  EXPECT_TRUE(calls[1].envelopes.empty());

  EXPECT_EQ(calls[2].message, nullptr);
  EXPECT_EQ(calls[2].request_error, "the bytes do not parse as r42.sdk.RequestEnvelope");
  // An undecodable request to an envelope-taking method counts as a failed check (false), not as
  // an unsigned call (nullopt).
  EXPECT_EQ(calls[2].signature_verified, false);
}

TEST_F(FakeLedgerTest, ScriptedStatusesAndMetadata) {
  Reply not_found = Reply::error(grpc::StatusCode::NOT_FOUND, "no such bank");
  // The status is replaced because error() takes no details argument; the third Status argument
  // carries the binary details.
  not_found.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no such bank", "detail bytes");
  not_found.initial_metadata = {{"x-head", "h"}};
  // A key ending in "-bin" may carry arbitrary bytes, including NUL and 0xff, which the assertions
  // check come back intact.
  not_found.trailing_metadata = {{"x-trail", "t"}, {"x-bin", std::string("\x00\xff", 2)}};
  ledger_.on(kGetBank, not_found);
  ledger_.on(kGetChainInfo, Reply());  // OK without a message

  Outcome bank = exchange(channel_, kGetBank, "");
  EXPECT_EQ(bank.status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(bank.status.error_message(), "no such bank");
  EXPECT_EQ(bank.status.error_details(), "detail bytes");
  EXPECT_TRUE(bank.messages.empty());
  EXPECT_THAT(bank.initial, ElementsAre(Pair("x-head", "h")));
  // Contains rather than ElementsAre leaves room for other trailing entries beside the scripted
  // ones.
  EXPECT_THAT(bank.trailing, ::testing::Contains(Pair("x-trail", "t")));
  EXPECT_THAT(bank.trailing, ::testing::Contains(Pair("x-bin", std::string("\x00\xff", 2))));

  Outcome chain = exchange(channel_, kGetChainInfo, "");
  EXPECT_TRUE(chain.status.ok());
  EXPECT_TRUE(chain.messages.empty());

  // Without a script: the default reply; outside the services: UNIMPLEMENTED, always.
  const char* unscripted = "/r42.sdk.R42QueryService/GetRole";
  const char* unknown = "/r42.sdk.R42QueryService/GetNothing";
  // A method of the service that has no script gets UNIMPLEMENTED until a default reply is set. A
  // path outside the services stays UNIMPLEMENTED even with a default, is still recorded, and
  // cannot be scripted: on() throws invalid_argument for it.
  EXPECT_EQ(exchange(channel_, unscripted, "").status.error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
  ledger_.set_default(Reply::error(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_EQ(exchange(channel_, unscripted, "").status.error_message(), "down");
  EXPECT_EQ(exchange(channel_, unknown, "").status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(ledger_.calls().back().path, unknown);
  EXPECT_THROW(ledger_.on(unknown, Reply()), std::invalid_argument);
  EXPECT_THROW(ledger_.on("/r42.directory.DirectoryService/Nothing", Reply()),
               std::invalid_argument);

  // The directory service is served beside the ledger's, its request decoded as its type.
  const char* list_ledgers = "/r42.directory.DirectoryService/ListLedgers";
  // The directory call is recorded with a decoded message but with no signature check, so
  // signature_verified stays empty.
  ledger_.on(list_ledgers, Reply());
  Outcome ledgers = exchange(channel_, list_ledgers, "");
  EXPECT_TRUE(ledgers.status.ok());
  EXPECT_TRUE(ledgers.messages.empty());
  EXPECT_EQ(ledger_.calls().back().path, list_ledgers);
  EXPECT_NE(ledger_.calls().back().message, nullptr);
  EXPECT_EQ(ledger_.calls().back().signature_verified, std::nullopt);
}

TEST_F(FakeLedgerTest, StreamsMessagesWithDelaysThenTheStatus) {
  struct Case {
    const char* name;
    Reply reply;
    std::size_t messages;
    grpc::StatusCode code;
  };
  // Two messages, each sent after a 20 ms delay, then an INTERNAL status. held sends one message,
  // then waits 50 ms before ending with OK.
  Reply failing = Reply::stream({ReplyMessage(metrics(1), milliseconds(20)),
                                 ReplyMessage(metrics(2), milliseconds(20))});
  failing.status = grpc::Status(grpc::StatusCode::INTERNAL, "broken after two");
  Reply held = Reply::stream({metrics(1)});
  held.finish_delay = milliseconds(50);
  for (const Case& c : {Case{"error after two", failing, 2, grpc::StatusCode::INTERNAL},
                        Case{"empty stream", Reply::stream({}), 0, grpc::StatusCode::OK},
                        Case{"held open, then ended", held, 1, grpc::StatusCode::OK}}) {
    SCOPED_TRACE(c.name);
    // on() replaces the previous script for the same path, so each case sees only its own reply.
    ledger_.on(kObserveMetrics, c.reply);
    Outcome out = exchange(channel_, kObserveMetrics, encode(sign(key_, metrics(0))));
    EXPECT_EQ(out.status.error_code(), c.code);
    // For the OK cases both messages are empty, so this comparison also holds when no error
    // message was scripted.
    EXPECT_EQ(out.status.error_message(), c.reply.status.error_message());
    ASSERT_EQ(out.messages.size(), c.messages);
    for (std::size_t i = 0; i < c.messages; ++i) {
      // The client receives exactly the bytes stored in each ReplyMessage.
      EXPECT_EQ(out.messages[i], c.reply.messages[i].bytes);
    }
  }
}

// The response of one call as HTTP/2 carries it, made with libcurl: the lines of the
// response header block, an empty line, then the trailers (when they come apart).
std::vector<std::string> wire_headers(const FakeLedger& ledger, const std::string& path) {
  // A gRPC frame is a one-byte compression flag followed by a four-byte big-endian length, so five
  // zero bytes make a complete frame.
  const std::string frame(5, '\0');  // an uncompressed, empty request message
  const std::string url = "http://" + ledger.address() + path;
  std::vector<std::string> lines;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/grpc");
  // gRPC over HTTP/2 expects this content type and "te: trailers" on each request.
  headers = curl_slist_append(headers, "te: trailers");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Prior knowledge opens HTTP/2 directly over cleartext, without an upgrade from HTTP/1.1.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, frame.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(frame.size()));
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &lines);
  // The response body is discarded. Returning size * n tells libcurl that every byte was handled;
  // returning less would abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
        std::string line(data, size * n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        static_cast<std::vector<std::string>*>(user)->push_back(line);
        return size * n;
      });
  CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The lines gathered so far are returned even if the transfer failed, so the assertions that
  // follow can print them.
  EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  return lines;
}

// What the C++ API hides, seen on the wire: a refusal is trailers-only (one header block that
// already holds "grpc-status"), headers first come apart from the trailers, and a gzip reply
// names its encoding even to a client that offered none.
TEST_F(FakeLedgerTest, WireFormsOfReplies) {
  Reply refusal = Reply::error(grpc::StatusCode::PERMISSION_DENIED, "no");
  Reply headers_then_error = refusal;
  headers_then_error.headers_first = true;
  Reply gzip = Reply::ok(metrics(1));
  gzip.gzip = true;
  struct Case {
    const char* name;
    Reply reply;
    const char* line;
    bool in_headers;
  };
  // 7 is the numeric code of PERMISSION_DENIED. With headers_first, the same status moves after
  // the blank line, into the trailers.
  for (const Case& c : {Case{"refusal", refusal, "grpc-status: 7", true},
                        Case{"headers, then error", headers_then_error, "grpc-status: 7", false},
                        Case{"gzip", gzip, "grpc-encoding: gzip", true}}) {
    SCOPED_TRACE(c.name);
    ledger_.on(kObserveMetrics, c.reply);
    std::vector<std::string> lines = wire_headers(ledger_, kObserveMetrics);
    // If no blank line was seen, end_of_headers equals lines.end(), and every line found counts as
    // part of the header block.
    auto end_of_headers = std::find(lines.begin(), lines.end(), "");
    auto line = std::find(lines.begin(), lines.end(), c.line);
    ASSERT_NE(line, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(line < end_of_headers, c.in_headers) << ::testing::PrintToString(lines);
  }
}

TEST_F(FakeLedgerTest, RepliesAtTheReceiveLimitAndCompressed) {
  r42::sdk::transaction::IndexedAccount account;
  account.set_id(std::string(16, '\x02'));
  // 4 MiB is gRPC's default maximum size for a received message: a reply of exactly this size is
  // accepted, and one byte more is refused with RESOURCE_EXHAUSTED.
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  for (std::size_t size : {kLimit, kLimit + 1, std::size_t{134}}) {
    // padded_encoding yields exactly the requested size while still decoding to the same id, at
    // both the limit and the small size of 134 bytes.
    std::string bytes = r42::testing::padded_encoding(account, size);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(r42::protos::decode<r42::sdk::transaction::IndexedAccount>(bytes).id(),
              account.id());
  }
  EXPECT_THROW(r42::testing::padded_encoding(account, encode(account).size() + 5),
               std::invalid_argument);

  const std::string request = encode(sign(key_, account_request('\x01')));
  struct Case {
    std::size_t size;
    grpc::StatusCode code;
  };
  for (const Case& c : {Case{kLimit, grpc::StatusCode::OK},
                        Case{kLimit + 1, grpc::StatusCode::RESOURCE_EXHAUSTED}}) {
    ledger_.on(kGetIndexedAccount, Reply::ok(r42::testing::padded_encoding(account, c.size)));
    Outcome out = exchange(channel_, kGetIndexedAccount, request);
    EXPECT_EQ(out.status.error_code(), c.code) << c.size;
    // A reply over the limit reaches the client as a failed status, with no message.
    EXPECT_EQ(out.messages.size(), c.code == grpc::StatusCode::OK ? 1u : 0u);
  }

  // A gzip reply: gRPC's default client takes it; one that accepts no compression refuses it.
  Reply gzip = Reply::ok(account);
  gzip.gzip = true;
  ledger_.on(kGetIndexedAccount, gzip);
  Outcome accepted = exchange(channel_, kGetIndexedAccount, request);
  EXPECT_TRUE(accepted.status.ok()) << accepted.status.error_message();
  EXPECT_THAT(accepted.messages, ElementsAre(encode(account)));

  grpc::ChannelArguments identity_only;
  // GRPC_COMPRESS_NONE is bit 0, so this bitset lets the channel accept only uncompressed
  // messages.
  identity_only.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
  Outcome refused = exchange(plain_channel(ledger_, identity_only), kGetIndexedAccount, request);
  EXPECT_EQ(refused.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// The next message is written only when the previous write has completed, so a client that
// stops reading stops the fake. The client keeps its HTTP/2 window at the default here: with
// window growth (BDP probing, on by default) gRPC would take several megabytes ahead.
TEST_F(FakeLedgerTest, StreamWritesWaitForTheReader) {
  constexpr std::size_t kMessages = 16;
  // Sixteen messages of 256 KiB each, 4 MiB in total, far more than one default flow-control
  // window.
  ledger_.on(kObserveMetrics, Reply::stream(std::vector<ReplyMessage>(
                                  kMessages, ReplyMessage(std::string(256 * 1024, 'm')))));
  grpc::ChannelArguments fixed_window;
  fixed_window.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);

  ClientCall call(plain_channel(ledger_, fixed_window), kObserveMetrics,
                  encode(sign(key_, metrics(0))));
  // The optional converts to true only if a message actually arrived.
  ASSERT_TRUE(call.read());
  // Time for the fake to run ahead as far as flow control lets it.
  std::this_thread::sleep_for(milliseconds(300));
  // After the client has read only one message, fewer than four writes may have completed, which
  // shows the fake waits on write completion and does not queue ahead.
  EXPECT_LT(ledger_.calls().at(0).messages_written, 4u);

  std::size_t read = 1;
  while (call.read()) ++read;
  EXPECT_EQ(read, kMessages);
  EXPECT_TRUE(call.finish().ok());
  // messages_written is checked only once the fake has recorded the call as finished, so the last
  // write has been counted.
  EXPECT_TRUE(ledger_.wait_until(
      [&](const auto& calls) { return calls.at(0).finished; }));
  EXPECT_EQ(ledger_.calls().at(0).messages_written, kMessages);
}

TEST(FakeLedgerLifetime, CancelledAndUnfinishedCallsEndAtOnce) {
  // Held through a unique_ptr so the fake can be destroyed while a call is still pending on it.
  auto ledger = std::make_unique<FakeLedger>();
  Reply slow = Reply::ok(metrics(1));
  // With a one-hour delay the reply never comes during the test, so any end to the call has to
  // come from a cancel.
  slow.delay = std::chrono::hours(1);
  ledger->on(kGetChainInfo, slow);
  auto channel = plain_channel(*ledger);

  {
    ClientCall call(channel, kGetChainInfo, "");
    // Waiting until the fake has recorded the call ensures the cancel reaches a call it knows
    // about, rather than one still in flight.
    ASSERT_TRUE(ledger->wait_for_calls(1));
    call.context().TryCancel();
    EXPECT_EQ(call.finish().error_code(), grpc::StatusCode::CANCELLED);
  }
  // The fake records the cancel and ends its side at once, without waiting out the delay.
  EXPECT_TRUE(ledger->wait_until([](const std::vector<LedgerCall>& calls) {
    return calls.size() == 1 && calls[0].cancelled && calls[0].finished;
  }));

  // A call still waiting when the fake goes: the fake cancels it instead of waiting an hour.
  ClientCall pending(channel, kGetChainInfo, "");
  ASSERT_TRUE(ledger->wait_for_calls(2));
  // Destroying the fake while this call waits must end the call with a non-OK status; the channel
  // is still alive at that point.
  ledger.reset();
  EXPECT_FALSE(pending.finish().ok());
}

TEST(FakeLedgerTls, ServesTheTestCasCertificate) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "ca");
  std::filesystem::create_directory(dir / "other");
  // tls is issued under its own test CA. other comes from a separate CA, which the third case uses
  // as the wrong trust root.
  TlsIdentity tls = TlsIdentity::create_with_ca(dir / "ca");
  TlsIdentity other = TlsIdentity::create(dir / "other");
  FakeLedger ledger(tls);
  ledger.on(kGetChainInfo, Reply::ok(metrics(3)));

  struct Case {
    std::string host;
    std::filesystem::path roots;
    grpc::StatusCode code;
  };
  for (const Case& c : {Case{"127.0.0.1", tls.ca_file, grpc::StatusCode::OK},
                        Case{"localhost", tls.ca_file, grpc::StatusCode::OK},
                        Case{"127.0.0.1", other.ca_file, grpc::StatusCode::UNAVAILABLE}}) {
    SCOPED_TRACE(c.host + " trusting " + c.roots.string());
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = read_file(c.roots);
    // The port is taken from the fake and joined to each host name, so the client connects to the
    // name under test.
    auto channel = grpc::CreateChannel(c.host + ":" + std::to_string(ledger.port()),
                                       grpc::SslCredentials(options));
    Outcome out = exchange(channel, kGetChainInfo, "");
    EXPECT_EQ(out.status.error_code(), c.code) << out.status.error_message();
  }
}

// The executable: a script, a port on stdout, and an end when stdin closes.
TEST(FakeLedgerExecutable, ServesAScriptUntilStdinCloses) {
  ScratchDir dir;
  r42::sdk::ChainInfo chain;
  chain.set_block_height(7);
  std::ofstream(dir / "chain.bin", std::ios::binary) << encode(chain);
  // Keys may be a short method name, a full path, or "default". A code may be given as a name or a
  // number, and 14 is UNAVAILABLE, as checked below. Stream messages are given in hex, and the
  // test compares them with the matching raw bytes.
  std::ofstream(dir / "script.json") << R"({
    "GetChainInfo": {"file": "chain.bin", "headers": {"x-head": "h"}},
    "/r42.sdk.R42QueryService/GetBank": {"code": "NOT_FOUND", "message": "no bank"},
    "ObserveMetrics": {"stream": [{"hex": "1001"}, {"hex": "1002", "delay_ms": 5}], "code": 14},
    "default": {"code": "INTERNAL", "message": "unscripted"}
  })";

  // in carries the child's stdin and out carries its stdout. The child closes all four original
  // descriptors after the dup2s; otherwise it would hold its own stdin's write end, and closing it
  // here would never end the fake.
  auto run = [&](std::vector<std::string> args, std::string* stdout_line) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    args.insert(args.begin(), R42_FAKE_LEDGER_EXE);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    FILE* output = ::fdopen(out[0], "r");
    char line[64] = {};
    // fgets blocks until a full line or end of file. If the child exits without printing anything,
    // stdout_line stays empty.
    if (std::fgets(line, sizeof line, output) != nullptr) *stdout_line = line;
    return std::tuple{pid, in[1], output};
  };
  auto wait_exit = [](pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // Returns the exit code, or -1 if the child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  std::string port_line;
  auto [pid, input, output] =
      run({"--script", (dir / "script.json").string(), "--delay-ms", "1"}, &port_line);
  ASSERT_FALSE(port_line.empty());
  EXPECT_EQ(port_line.back(), '\n');
  // stoi parses the leading digits and ignores the trailing newline.
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(std::stoi(port_line)),
                                     grpc::InsecureChannelCredentials());

  Outcome chain_info = exchange(channel, kGetChainInfo, "");
  EXPECT_TRUE(chain_info.status.ok());
  EXPECT_THAT(chain_info.messages, ElementsAre(encode(chain)));
  EXPECT_THAT(chain_info.initial, ElementsAre(Pair("x-head", "h")));
  Outcome bank = exchange(channel, kGetBank, "");
  EXPECT_EQ(bank.status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(bank.status.error_message(), "no bank");
  Outcome stream = exchange(channel, kObserveMetrics, "");
  EXPECT_THAT(stream.messages, ElementsAre("\x10\x01", "\x10\x02"));
  EXPECT_EQ(stream.status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(exchange(channel, "/r42.sdk.R42QueryService/GetRole", "").status.error_message(),
            "unscripted");

  ::close(input);
  // Closing stdin is what tells the fake to stop, and it is expected to exit with status 0.
  EXPECT_EQ(wait_exit(pid), 0);
  std::fclose(output);

  // A script naming no RPC of the services is refused before the port is printed.
  std::ofstream(dir / "bad.json") << R"({"GetNothing": {}})";
  std::string none;
  auto [bad_pid, bad_input, bad_output] = run({"--script", (dir / "bad.json").string()}, &none);
  // For the bad script, no port line is printed, and the process exits with status 2 once stdin is
  // closed.
  EXPECT_EQ(none, "");
  ::close(bad_input);
  EXPECT_EQ(wait_exit(bad_pid), 2);
  std::fclose(bad_output);
}

}  // namespace
