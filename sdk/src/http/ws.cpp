// The WebSocket observer on Boost.Beast over OpenSSL. Every subscription runs on a detached
// thread of its own with its own io_context; each step is started asynchronously and the thread
// runs the context until that step is done, so that the opening of the connection can be bounded
// by one timer while the open subscription has none.
#include "r42/sdk/http/ws.hpp"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "r42/base/trust_store.hpp"
#include "ws_listen.hpp"

namespace r42::sdk {

namespace ws {

// The queue between a subscription's thread and its reader.
struct Channel {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<std::string> items;
  std::optional<R42Error> error;
  bool ended = false;
  bool reader_gone = false;
};

namespace {
std::atomic<std::size_t> peak{0};
}  // namespace

std::size_t peak_queued() noexcept { return peak.load(std::memory_order_relaxed); }

Sender::~Sender() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mu);
  channel_->ended = true;
  channel_->ready.notify_all();
}

bool Sender::send(std::string payload) {
  std::lock_guard lock(channel_->mu);
  if (channel_->reader_gone) return false;
  channel_->items.push_back(std::move(payload));
  std::size_t queued = channel_->items.size();
  for (std::size_t seen = peak.load(std::memory_order_relaxed);
       queued > seen && !peak.compare_exchange_weak(seen, queued, std::memory_order_relaxed);) {
  }
  channel_->ready.notify_one();
  return true;
}

void Sender::fail(R42Error error) {
  std::lock_guard lock(channel_->mu);
  channel_->error.emplace(std::move(error));
  channel_->ready.notify_one();
}

namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kOpenLimit = std::chrono::seconds(30);
constexpr const char* kCiphers = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

class Receiver final : public Stream<std::string>::Source {
 public:
  explicit Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~Receiver() override {
    std::lock_guard lock(channel_->mu);
    channel_->reader_gone = true;
    channel_->items.clear();
  }

  std::optional<Stream<std::string>::Item> next() override {
    // Everything queued is taken at once, so that the reader locks the queue once per batch
    // rather than once per message while the connection's thread keeps adding.
    if (taken_.empty()) {
      std::unique_lock lock(channel_->mu);
      channel_->ready.wait(lock, [&] { return !channel_->items.empty() || channel_->ended; });
      taken_.swap(channel_->items);
    }
    if (!taken_.empty()) {
      std::string payload = std::move(taken_.front());
      taken_.pop_front();
      return Stream<std::string>::Item(std::move(payload));
    }
    std::lock_guard lock(channel_->mu);
    if (channel_->error) {
      R42Error error = std::move(*channel_->error);
      channel_->error.reset();
      return Stream<std::string>::Item(tl::unexpect, std::move(error));
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<Channel> channel_;
  std::deque<std::string> taken_;
};

R42Error url_error(const char* text) {
  return failure(WsError::Kind::Url, std::make_exception_ptr(std::invalid_argument(text)));
}

struct Url {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string authority;
  std::string target;
};

Url parse_url(const std::string& text) {
  auto sep = text.find("://");
  if (sep == std::string::npos) throw url_error("relative URL without a base");
  std::string scheme = text.substr(0, sep);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  Url url;
  if (scheme == "wss") {
    url.tls = true;
    url.port = "443";
  } else if (scheme == "ws") {
    url.port = "80";
  } else {
    throw url_error("URL scheme not supported");
  }
  std::string rest = text.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  url.authority = rest.substr(0, slash);
  url.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (url.target.front() != '/') url.target.insert(0, "/");
  std::string hostport = url.authority.substr(url.authority.find('@') == std::string::npos ? 0 : url.authority.find('@') + 1);
  std::string port;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string::npos) throw url_error("invalid IPv6 address");
    url.host = hostport.substr(1, close - 1);
    if (close + 1 < hostport.size()) {
      if (hostport[close + 1] != ':') throw url_error("invalid port number");
      port = hostport.substr(close + 2);
    }
  } else {
    auto colon = hostport.rfind(':');
    url.host = hostport.substr(0, colon);
    if (colon != std::string::npos) port = hostport.substr(colon + 1);
  }
  if (url.host.empty()) throw url_error("empty host");
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoul(port) > 65535) {
      throw url_error("invalid port number");
    }
    url.port = port;
  }
  return url;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

ssl::context tls_context() {
  ssl::context ctx(ssl::context::tls_client);
  // TLS 1.2 and above.
  SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION | SSL_OP_TLSEXT_PADDING |
                                               SSL_OP_SAFARI_ECDHE_ECDSA_BUG | SSL_OP_CRYPTOPRO_TLSEXT_BUG);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx.native_handle(), kCiphers);
  ctx.set_verify_mode(ssl::verify_peer);
  beast::error_code ignored;
  ctx.set_default_verify_paths(ignored);
  auto trust = base::trust_locations();
  if (trust.file) ctx.load_verify_file(*trust.file, ignored);
  if (trust.dir) {
    std::string dirs = *trust.dir;
    std::size_t start = 0;
    while (start <= dirs.size()) {
      auto end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      if (end > start) ctx.add_verify_path(dirs.substr(start, end - start), ignored);
      start = end + 1;
    }
  }
  return ctx;
}

}  // namespace

std::pair<Sender, Stream<std::string>> queue() {
  auto channel = std::make_shared<Channel>();
  return {Sender(channel), Stream<std::string>(std::make_unique<Receiver>(std::move(channel)))};
}

void observe_msgs(const std::string& endpoint_uri, const std::string& path, const RequestEnvelope& envelope,
                  Sender& sender) {
  Url url = parse_url(endpoint_uri + "ledger/ws/observe/" + path);
  asio::io_context io;

  // Opening the connection is bounded as a whole; whatever is under way when the time is up
  // is cancelled and fails with "timed out".
  bool timed_out = false;
  tcp::socket socket(io);
  tcp::resolver resolver(io);
  asio::steady_timer opening(io);
  opening.expires_after(kOpenLimit);
  opening.async_wait([&](beast::error_code ec) {
    if (ec) return;
    timed_out = true;
    resolver.cancel();
    beast::error_code ignored;
    socket.cancel(ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  });
  auto opened = [&](beast::error_code ec) {
    if (timed_out) ec = beast::error::timeout;
    if (ec) throw ws_error(ec);
  };

  tcp::resolver::results_type addresses;
  opened(await(io, [&](auto handler) {
    resolver.async_resolve(url.host, url.port,
                           [&, handler = std::move(handler)](beast::error_code ec, tcp::resolver::results_type r) mutable {
                             addresses = std::move(r);
                             handler(ec);
                           });
  }));
  if (addresses.empty()) {
    throw failure(WsError::Kind::Io, std::make_exception_ptr(std::runtime_error("could not resolve to any address")));
  }
  opened(await(io, [&](auto handler) { asio::async_connect(socket, addresses, std::move(handler)); }));

  auto handshake = [&](auto& ws) {
    configure(ws);
    websocket::response_type response;
    auto ec = await(io, [&](auto handler) { ws.async_handshake(response, url.authority, url.target, std::move(handler)); });
    if (timed_out) ec = beast::error::timeout;
    if (ec == websocket::error::upgrade_declined) throw R42Error(WsError::http(response.result_int()));
    opened(ec);
    opening.cancel();
  };

  if (!url.tls) {
    websocket::stream<tcp::socket&> ws(socket);
    handshake(ws);
    listen(io, ws, envelope, sender);
    return;
  }
  ssl::context ctx = tls_context();
  ssl::stream<tcp::socket&> tls(socket, ctx);
  if (!is_ip_literal(url.host) && SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()) != 1) {
    throw ws_error(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  }
  tls.set_verify_callback(ssl::host_name_verification(url.host));
  opened(await(io, [&](auto handler) { tls.async_handshake(ssl::stream_base::client, std::move(handler)); }));
  websocket::stream<ssl::stream<tcp::socket&>&> ws(tls);
  handshake(ws);
  listen(io, ws, envelope, sender);
}

}  // namespace ws

Stream<std::string> WSClient::observe_with_request(std::string endpoint_uri, std::string path,
                                                   RequestEnvelope envelope) {
  auto [sender, payloads] = ws::queue();
  std::thread([uri = std::move(endpoint_uri), path = std::move(path), envelope = std::move(envelope),
               sender = std::move(sender)]() mutable {
    try {
      ws::observe_msgs(uri, path, envelope, sender);
    } catch (const R42Error& e) {
      ws::print(std::string("Failed to spawn WebSocket client thread: ") + e.what() + "\n");
      sender.fail(e);
    } catch (const std::exception& e) {
      R42Error error = ws::failure(WsError::Kind::Io, std::current_exception());
      ws::print(std::string("Failed to spawn WebSocket client thread: ") + error.what() + "\n");
      sender.fail(std::move(error));
    }
  }).detach();
  return std::move(payloads);
}

}  // namespace r42::sdk
