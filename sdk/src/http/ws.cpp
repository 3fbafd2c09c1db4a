// The WebSocket observer on Boost.Beast over OpenSSL. Every subscription runs on a detached
// thread of its own with its own io_context; each step is started asynchronously and the thread
// runs the context until that step is done, so that the opening of the connection can be bounded
// by one timer while the open subscription is watched by its keep-alive alone.
#include "r42/sdk/http/ws.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "r42/base/http.hpp"
#include "r42/base/trust_store.hpp"
#include "ws_listen.hpp"

namespace r42::sdk {

namespace ws {

Sender::~Sender() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mu);
  channel_->ended = true;
  channel_->ready.notify_all();
}

bool Sender::send(std::string payload) {
  Channel& c = *channel_;
  std::unique_lock lock(c.mu);
  // A full queue holds this thread, and with it the reading of the socket: the server is held
  // back by TCP until the reader takes what waits.
  c.space.wait(lock, [&] {
    return c.reader_gone || c.items.empty() ||
           (c.items.size() < c.max_messages && c.bytes + payload.size() <= c.max_bytes);
  });
  if (c.reader_gone) return false;
  c.bytes += payload.size();
  c.items.push_back(std::move(payload));
  if (c.items.size() == 1) c.ready.notify_one();
  return true;
}

void Sender::fail(R42Error error) {
  std::lock_guard lock(channel_->mu);
  channel_->error.emplace(std::move(error));
  channel_->ready.notify_one();
}

namespace {

class Receiver final : public Stream<std::string>::Source {
 public:
  explicit Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~Receiver() override {
    std::lock_guard lock(channel_->mu);
    channel_->reader_gone = true;
    channel_->items.clear();
    channel_->bytes = 0;
    channel_->space.notify_all();
  }

  std::optional<Stream<std::string>::Item> next() override {
    if (taken_.empty()) {
      std::unique_lock lock(channel_->mu);
      channel_->ready.wait(lock, [&] { return !channel_->items.empty() || channel_->ended; });
      taken_.swap(channel_->items);
      channel_->bytes = 0;
      channel_->space.notify_one();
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

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = ssl::stream<tcp::socket&>;

constexpr auto kOpenLimit = std::chrono::seconds(30);
constexpr const char* kCiphers = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

// What a subscription connects to.
struct Target {
  bool tls = false;
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;
  std::string authority;  // the Host header: the host as written, and the port when one is written
  std::string path;       // with the query
};

Target target_of(const std::string& url) {
  auto parts = base::http::parse_url(url, true);
  if (!parts) throw failure(WsError::Kind::Url, "invalid URL");
  Target t;
  if (parts->scheme == "wss") {
    t.tls = true;
    t.port = "443";
  } else if (parts->scheme == "ws") {
    t.port = "80";
  } else {
    throw failure(WsError::Kind::Url, "URL scheme not supported");
  }
  // libcurl reads "ws:///a" as the host "a": an empty authority is no host all the same.
  if (parts->host.empty() || url.compare(url.find("://") + 3, 1, "/") == 0) {
    throw failure(WsError::Kind::Url, "empty host");
  }
  t.authority = parts->host;
  t.host = parts->host.front() == '[' ? parts->host.substr(1, parts->host.size() - 2) : parts->host;
  if (!parts->port.empty()) {
    t.port = parts->port;
    t.authority += ":" + parts->port;
  }
  t.path = parts->target;
  return t;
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

// The failure of a TLS handshake; a refused certificate names OpenSSL's reason.
R42Error handshake_error(const beast::error_code& ec, TlsStream& tls) {
  long verdict = SSL_get_verify_result(tls.native_handle());
  if (ec.category() != asio::error::get_ssl_category() || verdict == X509_V_OK) return ws_error(ec);
  return failure(WsError::Kind::Tls, "certificate verify failed: " + std::string(X509_verify_cert_error_string(verdict)));
}

// The stream under a subscription's WebSocket: the TCP socket, or TLS over it, passed through,
// with a teardown of its own. Beast's own waits for the server to end TLS and TCP after a close
// and reports how that wait ended, which then stands in for the close itself or for the failure
// that made the client close (a server that drops TCP without TLS's close_notify, or that goes
// on sending the rest of a message over the size limit, is reported as a TLS error). This
// teardown sends TLS's close_notify without waiting for the server's (the closing handshake has
// already said that no more data follows), closes the socket and reports success.
template <class Next>
class Link {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  explicit Link(Next& next) : next_(next) {}

  next_layer_type& next_layer() noexcept { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  template <class Handler>
  void teardown(Handler&& handler) {
    if constexpr (std::is_same_v<Next, TlsStream>) {
      SSL* tls = next_.native_handle();
      SSL_set_shutdown(tls, SSL_get_shutdown(tls) | SSL_RECEIVED_SHUTDOWN);
      next_.async_shutdown([this, handler = std::forward<Handler>(handler)](beast::error_code) mutable {
        close();
        std::move(handler)(beast::error_code());
      });
    } else {
      close();
      asio::post(get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code()));
    }
  }

 private:
  void close() {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(next_);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  Next& next_;
};

template <class Next, class Handler>
void async_teardown(beast::role_type, Link<Next>& link, Handler&& handler) {
  link.teardown(std::forward<Handler>(handler));
}

template <class Next>
void teardown(beast::role_type, Link<Next>&, beast::error_code&) {
  static_assert(sizeof(Next) == 0, "a subscription's WebSocket is only closed asynchronously");
}

}  // namespace

Stream<std::string> receive(std::shared_ptr<Channel> channel) {
  return Stream<std::string>(std::make_unique<Receiver>(std::move(channel)));
}

void observe_msgs(const std::string& endpoint_uri, const std::string& path, const RequestEnvelope& envelope,
                  Sender& sender, const Settings& settings) {
  Target target = target_of(endpoint_uri + "ledger/ws/observe/" + path);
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
    resolver.async_resolve(target.host, target.port,
                           [&, handler = std::move(handler)](beast::error_code ec, tcp::resolver::results_type r) mutable {
                             addresses = std::move(r);
                             handler(ec);
                           });
  }));
  if (addresses.empty()) throw failure(WsError::Kind::Io, "could not resolve to any address");
  opened(await(io, [&](auto handler) { asio::async_connect(socket, addresses, std::move(handler)); }));

  auto subscribe = [&](auto& ws) {
    configure(ws);
    websocket::response_type response;
    auto ec = await(io, [&](auto handler) { ws.async_handshake(response, target.authority, target.path, std::move(handler)); });
    if (timed_out) ec = beast::error::timeout;
    if (ec == websocket::error::upgrade_declined) {
      int status = response.result_int();
      auto location = response.find(beast::http::field::location);
      if (status >= 300 && status <= 399 && location != response.end()) {
        throw R42Error(WsError::redirect(status, std::string_view(location->value().data(), location->value().size())));
      }
      throw R42Error(WsError::http(status));
    }
    opened(ec);
    opening.cancel();
    listen(io, ws, envelope, sender, settings.keep_alive);
  };

  if (!target.tls) {
    websocket::stream<Link<tcp::socket>> ws(socket);
    subscribe(ws);
    return;
  }
  ssl::context ctx = tls_context();
  TlsStream tls(socket, ctx);
  SSL* handle = tls.native_handle();
  // The name goes out as SNI; OpenSSL checks the certificate against the host, so that a
  // mismatch is reported as its verify result like any other refusal.
  bool ip = is_ip_literal(target.host);
  bool named = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), target.host.c_str()) == 1
                  : SSL_set_tlsext_host_name(handle, target.host.c_str()) == 1 &&
                        SSL_set1_host(handle, target.host.c_str()) == 1;
  if (!named) throw ws_error(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  auto ec = await(io, [&](auto handler) { tls.async_handshake(ssl::stream_base::client, std::move(handler)); });
  if (ec && !timed_out) throw handshake_error(ec, tls);
  opened(ec);
  websocket::stream<Link<TlsStream>> ws(tls);
  subscribe(ws);
}

}  // namespace ws

Stream<std::string> WSClient::observe_with_request(std::string endpoint_uri, std::string path,
                                                   RequestEnvelope envelope, ws::Settings settings) {
  auto [sender, payloads] = ws::queue(settings);
  std::thread([uri = std::move(endpoint_uri), path = std::move(path), envelope = std::move(envelope),
               sender = std::move(sender), settings]() mutable {
    try {
      ws::observe_msgs(uri, path, envelope, sender, settings);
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
