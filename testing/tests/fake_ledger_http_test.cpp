// The fake ledger's HTTP side, spoken to with libcurl directly: which route answers from which
// method's script, how statuses map, raw replies by target, and what a request's record holds.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/loopback_socket.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::testing::FakeLedger;
using r42::testing::HttpReply;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
namespace query = r42::protos::services::query;

// Holds the status code, the body, and the raw header lines as curl delivered them.
struct Answer {
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves as curl's callback for both body and headers. It returns the full byte count, since any
// other value makes curl abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request with `body` (a GET carries it too), without curl's content type.
Answer request(const std::string& method, const std::string& url, const std::string& body) {
  Answer answer;
  CURL* curl = curl_easy_init();
  // An empty "Content-Type:" removes curl's default header, so the fake's record can be checked
  // for having none; X-Probe checks that headers are recorded.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:");
  headers = curl_slist_append(headers, "X-Probe: One");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CUSTOMREQUEST changes only the method word while POSTFIELDS still sends the body, which is how
  // a GET carries one.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // Giving the size explicitly keeps a binary protobuf body from being cut at its first zero byte.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

TEST(FakeLedgerHttp, RoutesAnswerFromTheScriptsOfTheirMethods) {
  FakeLedger ledger(FakeLedger::Interface::Http);
  r42::sdk::model::Bank bank;
  bank.set_short_name("B");
  ledger.on(query::GET_BANK.path, Reply::ok(ReplyMessage(bank)));
  ledger.on(query::GET_ROLE.path, Reply::error(grpc::StatusCode::NOT_FOUND, "no role"));
  ledger.on(query::LIST_ROLES.path, Reply::error(grpc::StatusCode::UNAVAILABLE, ""));
  // A raw reply registered by target, answered without any method's script.
  ledger.on_http("/images/a.png", HttpReply{302, "", {{"Location", "http://127.0.0.1:1/b.png"}}});
  const std::string base = "http://" + ledger.address();

  r42::sdk::GetBankRequest get;
  get.set_id("ab");
  r42::sdk::RequestEnvelope envelope;
  envelope.set_payload(get.SerializeAsString());
  struct Case {
    std::string method, target;
    long status;
    std::string body, path;
  };
  // Each case pairs a route with the gRPC method path the fake records for it. A method without a
  // script answers 501, and an unknown target or wrong method records the target itself with 404.
  // NOT_FOUND maps to 404 with its message as the body, and UNAVAILABLE maps to 503.
  const Case cases[] = {
      {"GET", "/ledger/api/v1/bank", 200, bank.SerializeAsString(), "/r42.sdk.R42QueryService/GetBank"},
      {"GET", "/ledger/api/v1/role", 404, "no role", "/r42.sdk.R42QueryService/GetRole"},
      {"GET", "/ledger/api/v1/roles", 503, "", "/r42.sdk.R42QueryService/ListRoles"},
      {"GET", "/ledger/api/v1/chain-info", 501, "", "/r42.sdk.R42QueryService/GetChainInfo"},
      {"POST", "/ledger/api/v1/bank", 404, "", "/ledger/api/v1/bank"},
      {"GET", "/ledger/api/v1/nothing", 404, "", "/ledger/api/v1/nothing"},
      {"GET", "/images/a.png", 302, "", "/images/a.png"},
  };
  for (const auto& k : cases) {
    // Clearing first leaves exactly one record per case.
    ledger.clear_calls();
    Answer answer = request(k.method, base + k.target, envelope.SerializeAsString());
    EXPECT_EQ(answer.status, k.status) << k.target;
    EXPECT_EQ(answer.body, k.body) << k.target;
    auto calls = ledger.calls();
    ASSERT_EQ(calls.size(), 1u) << k.target;
    EXPECT_EQ(calls[0].http_method, k.method);
    EXPECT_EQ(calls[0].target, k.target);
    EXPECT_EQ(calls[0].path, k.path);
    EXPECT_EQ(calls[0].request, envelope.SerializeAsString());
    EXPECT_EQ(calls[0].header("x-probe"), "One") << k.target;
    EXPECT_EQ(calls[0].header_count("content-type"), 0u) << k.target;
  }
  auto calls = ledger.calls();
  // The header lines are kept raw, so the redirect's Location can be found by substring.
  EXPECT_NE(request("GET", base + "/images/a.png", "").headers.find("Location: http://127.0.0.1:1/b.png"),
            std::string::npos);

  // A signed route decodes its envelope like the gRPC side.
  ledger.clear_calls();
  request("GET", base + "/ledger/api/v1/bank", envelope.SerializeAsString());
  calls = ledger.calls();
  ASSERT_EQ(calls.size(), 1u);
  // An envelope on a signed route with no signature records false rather than no verdict.
  EXPECT_EQ(calls[0].signature_verified, false);  // no signature at all
  EXPECT_EQ(calls[0].payload<r42::sdk::GetBankRequest>().id(), "ab");
  EXPECT_GE(ledger.connections(), 1u);
}

// The HTTP side restarts as the gRPC side does: while a client's connection to it was open, the
// port is taken again (that connection lingering there), with the same scripts.
TEST(FakeLedgerHttp, RestartsOnItsPort) {
  FakeLedger ledger(FakeLedger::Interface::Http);
  r42::sdk::model::Bank bank;
  bank.set_short_name("B");
  ledger.on(query::GET_BANK.path, Reply::ok(ReplyMessage(bank)));
  const int port = ledger.port();
  // A raw TCP connection kept open across the restart, so the port must be taken again while a
  // connection to it still exists.
  int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = r42::testing::loopback_address(port);
  ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Polls for up to ten seconds until the fake has registered the held connection.
  for (int i = 0; i < 1000 && ledger.connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ledger.connections(), 1u);

  // The fake stops for 50 ms, then must serve again on the same port with the scripts it had.
  ledger.restart(std::chrono::milliseconds(50));
  EXPECT_EQ(ledger.port(), port);
  Answer answer = request("GET", "http://" + ledger.address() + "/ledger/api/v1/bank", "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, bank.SerializeAsString());
  ::close(held);
}

}  // namespace
