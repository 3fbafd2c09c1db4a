#include "r42/testing/fake_ledger_process.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "r42/protos/codec.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/loopback_socket.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "sdk/api.pb.h"

namespace {

using r42::testing::FakeLedgerProcess;
using r42::testing::ScratchDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;

struct Answer {
  grpc::Status status;
  std::string reply;
};

Answer call(const FakeLedgerProcess& ledger, const std::string& path, const std::string& request,
            const std::vector<std::pair<std::string, std::string>>& metadata = {}) {
  auto channel = grpc::CreateChannel(ledger.address(), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  for (const auto& [name, value] : metadata) context.AddMetadata(name, value);
  grpc::Slice slice(request);
  grpc::ByteBuffer in(&slice, 1);
  grpc::ByteBuffer out;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, path, grpc::StubOptions(), &in, &out, [&](grpc::Status s) { done.set_value(s); });
  Answer answer{done.get_future().get(), ""};
  std::vector<grpc::Slice> slices;
  if (answer.status.ok() && out.Dump(&slices).ok()) {
    for (const auto& s : slices) answer.reply.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return answer;
}

// A GetBank request for the id 0a0b signed by `key`; with `tamper` the signature is spoilt.
std::string signed_bank_request(const r42::signing::Ed25519& key, bool tamper) {
  r42::sdk::GetBankRequest request;
  request.set_id("\x0a\x0b");
  r42::sdk::RequestEnvelope envelope;
  envelope.set_payload(r42::protos::encode_to_vec(request));
  auto* signature = envelope.mutable_signature();
  signature->set_public_key(std::string(key.public_key()));
  std::string signed_bytes = key.sign(envelope.payload());
  if (tamper) signed_bytes[0] = static_cast<char>(signed_bytes[0] ^ 1);
  signature->set_signature(signed_bytes);
  signature->set_algorithm(static_cast<r42::sdk::transaction::Signature::Algorithm>(key.algorithm()));
  return r42::protos::encode_to_vec(envelope);
}

TEST(FakeLedgerProcess, RecordsEveryCallBeforeItsReply) {
  ScratchDir dir;
  std::ofstream(dir / "script.json") << R"({"GetBank": {"hex": "1a024342"}})";
  FakeLedgerProcess ledger({"--script", (dir / "script.json").native(), "--refuse-bad-signatures"});
  auto key = r42::signing::Ed25519::new_key_pair(std::nullopt);

  EXPECT_EQ(call(ledger, "/r42.sdk.R42QueryService/GetChainInfo", "",
                 {{"x-blob-bin", std::string("\x00\xff", 2)}, {"x-text", "v"}})
                .status.error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
  // Each line is there once the reply has come.
  ASSERT_EQ(ledger.calls().size(), 1u);
  Answer good = call(ledger, "/r42.sdk.R42QueryService/GetBank", signed_bank_request(key, false));
  EXPECT_TRUE(good.status.ok());
  EXPECT_EQ(good.reply, "\x1a\x02" "CB");
  Answer bad = call(ledger, "/r42.sdk.R42QueryService/GetBank", signed_bank_request(key, true));
  EXPECT_EQ(bad.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(bad.status.error_message(), "invalid signature");

  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/GetChainInfo");
  EXPECT_THAT(calls[0].metadata, Contains(Pair("x-blob-bin", "00ff")));
  EXPECT_THAT(calls[0].metadata, Contains(Pair("x-text", "v")));
  EXPECT_EQ(calls[0].request, "");
  EXPECT_EQ(calls[0].signature_verified, std::nullopt);
  EXPECT_THAT(calls[0].payloads, ElementsAre());
  for (int i : {1, 2}) {
    EXPECT_EQ(calls[i].path, "/r42.sdk.R42QueryService/GetBank");
    EXPECT_EQ(calls[i].signature_verified, i == 1);
    EXPECT_THAT(calls[i].payloads, ElementsAre("0a020a0b"));
    EXPECT_TRUE(calls[i].request.starts_with("12040a020a0b")) << calls[i].request;
  }
  EXPECT_EQ(ledger.stop(), 0);
}

// A restart closes the port and the connections, and the fake serves again on its port after
// the time asked, from the same script and into the same record.
TEST(FakeLedgerProcess, RestartsOnItsPort) {
  ScratchDir dir;
  std::ofstream(dir / "script.json") << R"({"GetBank": {"hex": "1a024342"}})";
  FakeLedgerProcess ledger({"--script", (dir / "script.json").native()});
  const int port = ledger.port();
  ASSERT_TRUE(call(ledger, "/r42.sdk.R42QueryService/GetBank", "").status.ok());
  int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = r42::testing::loopback_address(port);
  ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const auto began = std::chrono::steady_clock::now();
  auto restarted = std::async(std::launch::async, [&] { ledger.restart(std::chrono::milliseconds(400)); });
  // The held connection ends (after what the server wrote on it at once), and meanwhile the port
  // refuses connections.
  bool ended = false;
  for (pollfd p{held, POLLIN, 0}; !ended && ::poll(&p, 1, 10'000) == 1;) {
    char buffer[4096];
    ended = ::recv(held, buffer, sizeof buffer, 0) <= 0;
  }
  EXPECT_TRUE(ended);
  ::close(held);
  bool refused = false;
  while (!refused && restarted.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    refused = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(probe);
  }
  EXPECT_TRUE(refused);
  restarted.get();
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));

  EXPECT_EQ(ledger.port(), port);
  Answer answer = call(ledger, "/r42.sdk.R42QueryService/GetBank", "");
  EXPECT_TRUE(answer.status.ok()) << answer.status.error_message();
  EXPECT_EQ(answer.reply, "\x1a\x02" "CB");
  EXPECT_EQ(ledger.calls().size(), 2u);
  EXPECT_EQ(ledger.stop(), 0);
}

TEST(FakeLedgerProcess, AFakeThatPrintsNoPortIsAnError) {
  EXPECT_THROW({ FakeLedgerProcess ledger({"--script", "/nonexistent/script.json"}); }, std::runtime_error);
}

// The lookups' faults: an outage answers the lookups that arrive while it lasts with its status at
// once, other calls as their script says; a hold makes the next lookups wait, and only them.
TEST(FakeLedgerProcess, LookupFaultsMeetTheLookupsAlone) {
  ScratchDir dir;
  std::ofstream(dir / "script.json") << R"({"GetBank": {"hex": "1a024342"}, "GetIndexedAccount": {"hex": "0a0101"}})";
  FakeLedgerProcess ledger({"--script", (dir / "script.json").native()});
  const std::string lookup = "/r42.sdk.R42QueryService/GetIndexedAccount";

  ledger.command("outage 60000 DEADLINE_EXCEEDED");
  EXPECT_EQ(call(ledger, lookup, "").status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_TRUE(call(ledger, "/r42.sdk.R42QueryService/GetBank", "").status.ok());
  ledger.command("outage 0 UNAVAILABLE");
  EXPECT_TRUE(call(ledger, lookup, "").status.ok());

  ledger.command("hold 2000 1");
  for (bool held : {true, false}) {
    const auto began = std::chrono::steady_clock::now();
    Answer answer = call(ledger, lookup, "");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(answer.status.ok()) << answer.status.error_message();
    EXPECT_EQ(answer.reply, "\x0a\x01\x01");
    EXPECT_EQ(took >= std::chrono::milliseconds(2000), held);
  }
  // An outage from the next lookup begins with that lookup, however late it comes, and another
  // "outage" line drops one that has not begun.
  ledger.command("outage 300 UNAVAILABLE next");
  EXPECT_TRUE(call(ledger, "/r42.sdk.R42QueryService/GetBank", "").status.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(call(ledger, lookup, "").status.error_code(), grpc::StatusCode::UNAVAILABLE);
  ledger.command("outage 0 UNAVAILABLE");
  EXPECT_TRUE(call(ledger, lookup, "").status.ok());
  ledger.command("outage 60000 DEADLINE_EXCEEDED next");
  ledger.command("outage 0 UNAVAILABLE");
  EXPECT_TRUE(call(ledger, lookup, "").status.ok());

  EXPECT_THROW(ledger.command("outage 100 NO_SUCH_CODE"), std::runtime_error);
  EXPECT_THROW(ledger.command("outage 100 UNAVAILABLE later"), std::runtime_error);
  EXPECT_THROW(ledger.command("hold 100"), std::runtime_error);
  ledger.command("outage 0 UNAVAILABLE");  // still taking commands
}

// Whether a lookup of `ledger` was answered (OK, with its script's message) only after `wait` or
// later: held.
bool held(const FakeLedgerProcess& ledger, std::chrono::milliseconds wait) {
  const auto began = std::chrono::steady_clock::now();
  Answer answer = call(ledger, "/r42.sdk.R42QueryService/GetIndexedAccount", "");
  EXPECT_TRUE(answer.status.ok()) << answer.status.error_message();
  EXPECT_EQ(answer.reply, "\x0a\x01\x01");
  return std::chrono::steady_clock::now() - began >= wait;
}

// A hold meets the lookups that arrive at its numbers, counted from its line. The lookups that an
// outage answers do not count: a hold set during an outage meets the first lookups after it.
TEST(FakeLedgerProcess, AHoldMeetsTheLookupsThatArriveAtItsNumbers) {
  ScratchDir dir;
  std::ofstream(dir / "script.json") << R"({"GetIndexedAccount": {"hex": "0a0101"}})";
  FakeLedgerProcess ledger({"--script", (dir / "script.json").native()});
  const auto wait = std::chrono::milliseconds(1000);

  ledger.command("hold 1000 at 2 4");
  std::vector<bool> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(held(ledger, wait));
  EXPECT_THAT(seen, ElementsAre(false, true, false, true, false));

  ledger.command("outage 60000 UNAVAILABLE");
  ledger.command("hold 1000 1");
  EXPECT_EQ(call(ledger, "/r42.sdk.R42QueryService/GetIndexedAccount", "").status.error_code(),
            grpc::StatusCode::UNAVAILABLE);
  ledger.command("outage 0 UNAVAILABLE");
  EXPECT_TRUE(held(ledger, wait));
  EXPECT_FALSE(held(ledger, wait));

  for (const char* line : {"hold 1000 at", "hold 1000 at 0", "hold 1000 at 3 3", "hold 1000 at 2 x"}) {
    EXPECT_THROW(ledger.command(line), std::runtime_error) << line;
  }
}

// "reset" drops the outage and the hold, and a list of waits begins again with its first.
TEST(FakeLedgerProcess, AResetMeetsTheNextLookupsAsTheFakeStarted) {
  ScratchDir dir;
  std::ofstream(dir / "script.json") << R"({"GetIndexedAccount": {"hex": "0a0101", "delay_ms": [0, 1000]}})";
  FakeLedgerProcess ledger({"--script", (dir / "script.json").native()});
  const auto wait = std::chrono::milliseconds(1000);

  EXPECT_FALSE(held(ledger, wait));
  EXPECT_TRUE(held(ledger, wait));
  EXPECT_FALSE(held(ledger, wait));
  ledger.command("reset");
  EXPECT_FALSE(held(ledger, wait));
  EXPECT_TRUE(held(ledger, wait));

  for (const char* outage : {"outage 60000 UNAVAILABLE", "outage 60000 UNAVAILABLE next"}) {
    ledger.command(outage);
    ledger.command("hold 1000 5");
    ledger.command("reset");
    EXPECT_FALSE(held(ledger, wait)) << outage;
    ledger.command("reset");
  }
  EXPECT_THROW(ledger.command("reset now"), std::runtime_error);
}

}  // namespace
