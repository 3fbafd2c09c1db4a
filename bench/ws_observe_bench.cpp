// Observation of accounts over WebSocket against the fake ledger's HTTP side, which floods
// 200,000 FinalizedTransactions messages of one transaction each on "/accounts" as fast as it
// can and then closes. "observe_accounts" reads HttpClient::observe_accounts to its end (every
// message decoded and converted); "floor_bare_beast" is a bare Beast client in this same binary
// that reads the same frames without decoding them. Both report messages per second ("msgs"); the goal is
// at least 0.7 times the floor's rate. "queue_peak" runs the same subscription from the
// client's own pieces, so that it can look into the queue before each message is taken, and
// reports the most messages seen waiting there at once (its bound is ws::Settings::queue_messages).
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "../sdk/src/http/ws_listen.hpp"

#include "r42/protos/codec.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/http/replies.hpp"
#include "r42/sdk/http/ws.hpp"
#include "r42/sdk/http_client.hpp"
#include "r42/sdk/sign_request.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

namespace sdk = r42::sdk;
namespace beast = boost::beast;
using r42::testing::FakeLedger;
using r42::testing::WsScript;
using r42::testing::WsStep;

constexpr std::size_t kMessages = 200000;

sdk::R42CoreClient::Signer signer() {
  return sdk::R42CoreClient::Signer(
      std::make_shared<const r42::signing::Ed25519>(r42::signing::Ed25519::new_key_pair(std::nullopt)));
}

// A ledger that floods every subscription on "/accounts".
std::unique_ptr<FakeLedger> flooding_ledger() {
  sdk::FinalizedTransactions batch;
  auto* t = batch.add_transactions();
  t->mutable_request()->mutable_data()->mutable_create_ledger_account();
  t->mutable_response()->set_tx_id(7);
  auto ledger = std::make_unique<FakeLedger>(FakeLedger::Interface::Http);
  ledger->on_ws(r42::protos::services::query::OBSERVE_ACCOUNTS.path,
                WsScript{0, {WsStep::flood(batch.SerializeAsString(), kMessages), WsStep::close()}});
  return ledger;
}

void observe_accounts(benchmark::State& state) {
  auto ledger = flooding_ledger();
  sdk::HttpClient client("http://" + ledger->address() + "/", "ws://" + ledger->address() + "/", signer());
  std::size_t items = 0;
  for (auto _ : state) {
    auto stream = client.observe_accounts({});
    while (auto item = stream.next()) {
      if (!*item || (*item)->size() != 1) throw std::runtime_error("observe_accounts: unexpected item");
      ++items;
    }
  }
  state.counters["msgs"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}

// observe_accounts with the queue in sight: the subscription's thread and its queue as
// WSClient makes them, each message decoded and converted as HttpClient does.
void queue_peak(benchmark::State& state) {
  auto ledger = flooding_ledger();
  sdk::ObserveAccountsRequest request;
  auto envelope = sdk::sign_request(signer(), request);
  std::size_t peak = 0;
  for (auto _ : state) {
    sdk::ws::Settings settings;
    auto channel = std::make_shared<sdk::ws::Channel>(settings);
    std::exception_ptr failed;
    std::thread connection([&, sender = sdk::ws::Sender(channel)]() mutable {
      try {
        sdk::ws::observe_msgs("ws://" + ledger->address() + "/", "/accounts", envelope, sender, settings);
      } catch (...) {
        failed = std::current_exception();
      }
    });
    auto payloads = sdk::ws::receive(channel);
    for (;;) {
      {
        std::lock_guard lock(channel->mu);
        peak = std::max(peak, channel->items.size());
      }
      auto payload = payloads.next();
      if (!payload) break;
      auto item = sdk::http::stream_item<std::vector<sdk::types::AccountUpdate>, sdk::FinalizedTransactions>(
          **payload, sdk::http::batch_of<sdk::types::AccountUpdate>());
      if (!item || item->size() != 1) throw std::runtime_error("queue_peak: unexpected item");
    }
    connection.join();
    if (failed) std::rethrow_exception(failed);
  }
  state.counters["queue_peak"] = static_cast<double>(peak);
}

// The same subscription by hand: connect, upgrade, send the signed request, count binary
// messages until the close.
void floor_bare_beast(benchmark::State& state) {
  auto ledger = flooding_ledger();
  sdk::ObserveAccountsRequest request;
  std::string envelope;
  r42::protos::request_envelope::encode(sdk::sign_request(signer(), request), envelope);
  std::size_t items = 0;
  for (auto _ : state) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(ledger->port())));
    ws.handshake(ledger->address(), "/ledger/ws/observe//accounts");
    ws.binary(true);
    ws.write(boost::asio::buffer(envelope));
    for (;;) {
      std::string payload;
      auto buffer = boost::asio::dynamic_buffer(payload);
      beast::error_code ec;
      ws.read(buffer, ec);
      if (ec == beast::websocket::error::closed) break;
      if (ec) throw beast::system_error(ec);
      benchmark::DoNotOptimize(payload.data());
      ++items;
    }
  }
  state.counters["msgs"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(observe_accounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(queue_peak)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(floor_bare_beast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
