#include "r42/testing/fake_idp.hpp"

#include <mutex>
#include <thread>

#include "loopback_server.hpp"

namespace r42::testing {

struct FakeIdp::State {
  explicit State(const TlsIdentity* tls) : server("fake identity provider", tls) {}

  mutable std::mutex mutex;  // guards everything below
  int status = 200;
  std::string body = std::string(R"({"access_token":")") + kDefaultToken +
                     R"(","token_type":"Bearer","expires_in":3600})";
  std::chrono::milliseconds delay{0};
  std::vector<IdpRequest> requests;

  // Last, so that the server stops before the state it serves goes.
  detail::LoopbackServer server;

  void start() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      IdpRequest recorded{req.method, req.target, detail::sent_headers(req), req.body};
      int reply_status;
      std::string reply_body;
      std::chrono::milliseconds wait;
      {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(recorded));
        reply_status = status;
        reply_body = body;
        wait = delay;
      }
      if (wait.count() > 0) std::this_thread::sleep_for(wait);
      res.status = reply_status;
      res.set_content(reply_body, "application/json");
    };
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

void FakeIdp::delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

std::vector<IdpRequest> FakeIdp::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace r42::testing
