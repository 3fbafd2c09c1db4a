// Fuzzes what the WebSocket observation client receives. The first byte picks the observation
// (its message and the conversion into its items) and, with its top bit, the layer:
// - clear: the rest is one binary message's payload, read as the HTTP client reads each payload
//   into a stream item;
// - set: the rest is what the server sends once the connection is upgraded (frames, in any
//   order and shape), fed through an in-memory stream to the subscription's own listening
//   loop; every payload it forwards is then read as above.
// For every input:
// - a payload becomes an item or an error item of the kinds a payload can cause (Decoding,
//   InvalidAccountId, InvalidTransaction), and no exception escapes; a decoded payload
//   re-encodes canonically; every converted view prints in each output format or is refused;
// - the listening loop ends, quietly or with R42Error::WsError, nothing else, and forwards
//   only whole binary messages.
//
// With R42_FUZZ_SEEDS set to a folder, the program writes its seed files there (payloads as the
// tests build them, and the same as frames) and ends.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../src/http/ws_listen.hpp"
#include "r42/protos/codec.hpp"
#include "r42/sdk/http/replies.hpp"
#include "r42/sdk/output/protocol.hpp"
#include "views.hpp"

// The sanitizers' runtime defines it; weak, so that the replay program of the normal build,
// which has no such runtime, links too (and finds it null).
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

namespace sdk = r42::sdk;
namespace tx = r42::sdk::transaction;
namespace http = r42::sdk::http;
namespace asio = boost::asio;
namespace beast = boost::beast;
using r42::sdk::R42Error;

constexpr const char* kTarget = "ws_frame_fuzz";
int saved_stderr = 2;
int dev_null = -1;

[[noreturn]] void broken(const char* what) {
  dprintf(saved_stderr, "%s: %s\n", kTarget, what);
  std::abort();
}

template <class V>
void show(const V& value) {
  if constexpr (requires(sdk::output::Serializer& s) { sdk::output::write_to(s, value); }) {
    for (auto format : {sdk::output::Format::Json, sdk::output::Format::Yaml}) {
      sdk::output::StringSink sink;
      try {
        sdk::output::write_item(sink, format, [&](sdk::output::Serializer& s) { sdk::output::write(s, value); });
      } catch (const sdk::output::PrintError&) {
      }
    }
  } else {
    sdk::fuzz::show(value);
  }
}

template <class V>
void show(const std::vector<V>& views) {
  for (const auto& view : views) show(view);
}

// One payload as the observation's stream item.
template <class Item, class Message, class Convert>
void payload(std::string_view bytes, Convert convert) {
  typename sdk::Stream<Item>::Item item;
  try {
    item = http::stream_item<Item, Message>(bytes, convert);
  } catch (const std::exception& e) {
    dprintf(saved_stderr, "%s\n", e.what());
    broken("reading a payload threw");
  }
  try {
    sdk::fuzz::check_canonical(kTarget, http::decode_reply<Message>(bytes));
  } catch (const R42Error&) {
  }
  if (item) {
    show(*item);
    return;
  }
  using Kind = R42Error::Kind;
  switch (item.error().kind()) {
    case Kind::Decoding:
    case Kind::InvalidAccountId:
    case Kind::InvalidTransaction: break;
    default: broken("a payload failed with an R42Error of another kind");
  }
}

using Observation = void (*)(std::string_view);
const Observation kObservations[] = {
    [](std::string_view b) {
      payload<std::vector<sdk::types::AccountUpdate>, sdk::FinalizedTransactions>(
          b, http::batch_of<sdk::types::AccountUpdate>());
    },
    [](std::string_view b) {
      payload<std::vector<sdk::types::Transfer>, sdk::FinalizedTransactions>(b, http::batch_of<sdk::types::Transfer>());
    },
    [](std::string_view b) {
      payload<std::vector<sdk::types::Action>, sdk::FinalizedTransactions>(b, http::batch_of<sdk::types::Action>());
    },
    [](std::string_view b) {
      payload<sdk::FinalizedTransactions, sdk::FinalizedTransactions>(
          b, http::as_received<sdk::FinalizedTransactions>());
    },
    [](std::string_view b) {
      payload<sdk::TransactionMetrics, sdk::TransactionMetrics>(b, http::as_received<sdk::TransactionMetrics>());
    },
};
constexpr std::size_t kObservationCount = sizeof(kObservations) / sizeof(kObservations[0]);

// The subscription's listening loop over an in-memory connection whose server has sent
// `frames` after the upgrade and then the end of the connection; the payloads it forwarded.
std::vector<std::string> listen(std::string_view frames) {
  asio::io_context io;
  beast::websocket::stream<beast::test::stream> ws(io);
  beast::test::stream server_end(io);
  ws.next_layer().connect(server_end);
  beast::websocket::stream<beast::test::stream&> server(server_end);

  // The upgrade, with a server of Beast's own on the other end.
  r42::sdk::ws::configure(ws);
  beast::error_code client_ec, server_ec;
  ws.async_handshake("127.0.0.1", "/ledger/ws/observe/accounts", [&](beast::error_code ec) { client_ec = ec; });
  server.async_accept([&](beast::error_code ec) { server_ec = ec; });
  io.run();
  if (client_ec || server_ec) broken("the in-memory upgrade failed");

  asio::write(server_end, asio::buffer(frames.data(), frames.size()));
  ws.next_layer().close_remote();

  // Room for every message the frames can hold: nothing reads the queue until the loop is over.
  auto [sender, received] = r42::sdk::ws::queue({.queue_messages = frames.size() + 1, .queue_bytes = SIZE_MAX});
  sdk::RequestEnvelope envelope;
  ::dup2(dev_null, 2);  // the loop's line on a failed read
  try {
    r42::sdk::ws::listen(io, ws, envelope, sender);
  } catch (const R42Error& e) {
    if (e.kind() != R42Error::Kind::WsError) broken("the loop failed with an R42Error other than WsError");
  } catch (const std::exception& e) {
    ::dup2(saved_stderr, 2);
    dprintf(saved_stderr, "%s\n", e.what());
    broken("the loop failed with an error other than R42Error");
  }
  ::dup2(saved_stderr, 2);
  { auto done = std::move(sender); }
  std::vector<std::string> payloads;
  while (auto item = received.next()) {
    if (!*item) broken("the queue holds an error that the loop did not send");
    payloads.push_back(std::move(**item));
  }
  if (payloads.size() > frames.size()) broken("more messages than frames");
  return payloads;
}

// ---------------------------------------------------------------------------------------------
// Seeds

namespace fs = std::filesystem;


// An unmasked frame as a server sends it.
std::string frame(int opcode, std::string_view payload, bool fin = true) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else {
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  }
  out.append(payload);
  return out;
}

void write_seeds(const fs::path& folder) {
  fs::create_directories(folder);
  auto seed = [&](const std::string& name, int first, const std::string& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << static_cast<char>(first) << bytes;
    if (!out.flush()) broken("cannot write a seed");
  };
  const std::string transactions = r42::protos::encode_to_vec(sdk::fuzz::transactions());
  sdk::TransactionMetrics metrics;
  metrics.set_transfer_volume(100);
  metrics.set_transfer_count(3);
  const std::string metric_bytes = r42::protos::encode_to_vec(metrics);
  seed("accounts", 0, transactions);
  seed("transfers", 1, transactions);
  seed("actions", 2, transactions);
  seed("transactions", 3, transactions);
  seed("metrics", 4, metric_bytes);
  seed("empty-batch", 0, "");
  // Frames: a binary message, a text one passed over, a ping, a message in two fragments, and
  // the server's close.
  seed("frames-accounts", 0x80,
       frame(2, transactions) + frame(1, "hello") + frame(9, "p") + frame(2, transactions.substr(0, 10), false) +
           frame(0, transactions.substr(10)) + frame(8, std::string("\x03\xe8", 2)));
  seed("frames-metrics", 0x84, frame(2, metric_bytes) + frame(10, "") + frame(2, ""));
  seed("frames-cut", 0x83, frame(2, transactions).substr(0, 20));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("R42_FUZZ_SEEDS")) {
    write_seeds(seeds);
    std::exit(0);
  }
  saved_stderr = ::dup(2);
  dev_null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_stderr < 0 || dev_null < 0) broken("cannot set aside standard error");
  // Sanitizer reports go to the real standard error even while the loop's is set aside.
  if (__sanitizer_set_report_fd) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved_stderr)));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Observation observation = kObservations[(data[0] & 0x7f) % kObservationCount];
  if ((data[0] & 0x80) == 0) {
    observation(rest);
    return 0;
  }
  for (const auto& message : listen(rest)) observation(message);
  return 0;
}
