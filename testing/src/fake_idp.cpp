/*
 * Stands in for an identity provider on loopback, over HTTP or TLS, answering every GET and POST
 * with a configurable reply that defaults to a JSON bearer token. Each request is recorded with
 * its arrival time; a script set for a request target supplies that target's replies in order, and
 * other targets get the default status and body that respond() sets. The setters may be called
 * while the server runs, since the handler reads the same state under the same mutex.
 */
#include "r42/testing/fake_idp.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "loopback_server.hpp"

namespace r42::testing {

// Held through a unique_ptr, so the this that the handler captures stays at one address for the
// server's life.
struct FakeIdp::State {
  explicit State(const TlsIdentity* tls) : server("fake identity provider", tls) {}

  mutable std::mutex mutex;  // guards everything below
  int status = 200;
  std::string body = std::string(R"({"access_token":")") + kDefaultToken +
                     R"(","token_type":"Bearer","expires_in":3600})";
  std::chrono::milliseconds delay{0};
  std::vector<IdpRequest> requests;
  // Per path: the replies and how many of them have been given out.
  std::map<std::string, std::pair<std::vector<IdpReply>, std::size_t>, std::less<>> scripts;

  // Last, so that the server stops before the state it serves goes.
  detail::LoopbackServer server;

  void start() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      IdpRequest recorded;
      recorded.method = req.method;
      recorded.path = req.target;
      recorded.headers = detail::sent_headers(req);
      recorded.body = req.body;
      recorded.arrived = std::chrono::steady_clock::now();
      IdpReply reply;
      std::chrono::milliseconds wait;
      {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(recorded));
        // Looked up by the raw request target.
        if (auto it = scripts.find(req.target); it != scripts.end()) {
          auto& [replies, given] = it->second;
          // Replies go out in order and the last repeats: with three replies the fifth request
          // (given 4) takes index min(4, 2) = 2. script() rejects an empty list, so size() - 1
          // never wraps.
          reply = replies[std::min(given, replies.size() - 1)];
          ++given;
        } else {
          reply = IdpReply{status, body, {}};
        }
        wait = delay;
      }
      // The sleep comes after the lock is released, so a delayed reply holds up neither recording
      // nor the setters.
      if (wait.count() > 0) std::this_thread::sleep_for(wait);
      res.status = reply.status;
      std::string content_type = "application/json";
      for (const auto& [name, value] : reply.headers) {
        // Matched case-insensitively and handed to set_content instead, replacing the default
        // type.
        if (detail::iequals(name, "content-type")) {
          content_type = value;
        } else {
          res.set_header(name, value);
        }
      }
      res.set_content(reply.body, content_type);
    };
    // A pattern that matches any path, newlines included.
    const std::string any = "[\\s\\S]*";
    server.server().Post(any, handler);
    server.server().Get(any, handler);
    server.start();
  }
};

FakeIdp::FakeIdp() : state_(std::make_unique<State>(nullptr)) { state_->start(); }

FakeIdp::FakeIdp(const TlsIdentity& tls) : state_(std::make_unique<State>(&tls)) { state_->start(); }

FakeIdp::~FakeIdp() = default;

int FakeIdp::port() const { return state_->server.port(); }

std::string FakeIdp::address() const { return state_->server.address(); }

void FakeIdp::respond(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->status = status;
  state_->body = std::move(body);
}

void FakeIdp::script(std::string path, std::vector<IdpReply> replies) {
  if (replies.empty()) throw std::invalid_argument("a script needs at least one reply");
  std::lock_guard lock(state_->mutex);
  // Setting a path's script again restarts its count at the first reply.
  state_->scripts[std::move(path)] = {std::move(replies), 0};
}

void FakeIdp::delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

std::vector<IdpRequest> FakeIdp::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace r42::testing
