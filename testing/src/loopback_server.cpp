#include "loopback_server.hpp"

#include "r42/testing/http_request.hpp"

#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace r42::testing::detail {

namespace {

// Header names that the HTTP server adds to a request itself; they were never sent.
constexpr const char* kServerHeaders[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

// cpp-httplib listens with a backlog of five connections; a burst of concurrent clients
// overflows that and waits a second for the SYN to be sent again. Listening once more on the
// bound socket raises the backlog.
template <typename Base>
class Listening : public Base {
 public:
  using Base::Base;
  bool widen_backlog() { return ::listen(this->svr_sock_, SOMAXCONN) == 0; }
};

template <typename S, typename... Args>
std::unique_ptr<httplib::Server> bound_server(const std::string& name, int& port, Args&&... args) {
  auto server = std::make_unique<Listening<S>>(std::forward<Args>(args)...);
  if (!server->is_valid()) throw std::runtime_error(name + ": cannot load the TLS identity");
  port = server->bind_to_any_port("127.0.0.1");
  if (port < 0 || !server->widen_backlog()) throw std::runtime_error(name + ": cannot listen on 127.0.0.1");
  return server;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::pair<std::string, std::string>> sent_headers(const httplib::Request& req) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : req.headers) {
    bool added_by_server = false;
    for (const char* own : kServerHeaders) added_by_server |= name == own;
    if (!added_by_server) headers.emplace_back(name, value);
  }
  return headers;
}

}  // namespace r42::testing::detail

namespace r42::testing {

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (detail::iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t HttpRequest::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& entry : headers) n += detail::iequals(entry.first, name) ? 1 : 0;
  return n;
}

}  // namespace r42::testing

namespace r42::testing::detail {

LoopbackServer::LoopbackServer(std::string name, const TlsIdentity* tls) : name_(std::move(name)) {
  if (tls) {
    server_ = bound_server<httplib::SSLServer>(name_, port_, tls->cert_file.c_str(), tls->key_file.c_str());
    tls_ = true;
  } else {
    server_ = bound_server<httplib::Server>(name_, port_);
  }
  // One request per connection: the server's workers wait out the keep-alive time of an idle
  // connection before they stop, so a client that kept one open would hold up the destructor.
  server_->set_keep_alive_max_count(1);
}

void LoopbackServer::start() {
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    stopped_ = true;
  });
  // stop() only takes effect once the server runs: wait for that so that the destructor cannot
  // leave the thread listening forever.
  while (!server_->is_running() && !stopped_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (stopped_) {
    thread_.join();
    throw std::runtime_error(name_ + ": the server did not start");
  }
}

LoopbackServer::~LoopbackServer() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::address() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

}  // namespace r42::testing::detail
