#include "r42/sdk/http/transport.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "r42/base/panic.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/lookups.hpp"

namespace r42::sdk::http {

namespace {

std::exception_ptr cause(std::string text) { return std::make_exception_ptr(std::runtime_error(std::move(text))); }

[[noreturn]] void fail(HttpError error) { R42Error::raise(R42Error(std::move(error))); }

// No header of ours: libcurl would add a Content-Type to a request with a body, and an Expect
// to a large one.
const std::vector<const char*> kHeaders = {"Content-Type:", "Expect:"};

}  // namespace

std::string PendingRequest::wait() {
  auto reply = request_.wait();
  if (!reply) {
    const auto& error = reply.error();
    answered_ = error.kind == base::http::Error::Kind::TooLarge && error.status >= 200 && error.status <= 299;
    fail(HttpError::exchange(error, url_));
  }
  long status = reply->status;
  if (status >= 300 && status <= 399) {
    // An unfollowed redirect would otherwise decode as a record with every field at its default.
    // Worded as the WebSocket client words the same refusal; an empty Location names nothing.
    auto location = base::http::header_value(reply->headers, "Location");
    if (location && location->empty()) location.reset();
    fail(HttpError(HttpError::Kind::Redirect, url_, cause(unfollowed_redirect(static_cast<int>(status), location))));
  }
  if (write_ && (status == 502 || status == 504)) {
    // A gateway's answer, not the server's: the server may have had the write before the
    // gateway lost it or stopped waiting for it.
    fail(HttpError::status(static_cast<int>(status), url_,
                           cause(base::http::outcome_unknown("a gateway answered " + std::to_string(status) + " " +
                                                             std::string(http_reason_phrase(static_cast<int>(status))) +
                                                             " in place of the server"))));
  }
  if (status < 200 || status > 299) fail(HttpError::status(static_cast<int>(status), url_));
  return std::move(reply->body);
}

void PendingRequest::unreadable_answer(const R42Error& error) {
  R42Error::raise(R42Error(UnknownOutcome(UnknownOutcome::Why::Unreadable, error.what(), std::current_exception())));
}

Transport::Transport(std::string base_url, std::size_t max_reply, RequestBounds bounds)
    : base_url_(std::move(base_url)),
      max_reply_(max_reply),
      bounds_(bounds),
      client_(std::make_shared<base::http::MultiClient>(std::max(base::http::MultiClient::kMaxBuffered, max_reply))) {}

PendingRequest Transport::get(std::string_view path, std::optional<std::string> body) const {
  return start("GET", path, std::move(body), max_reply_);
}

namespace {

// A GET as a lookup of the engine: the same path and body each time it goes. libcurl keeps the
// connections, so a resend needs nothing of the round it goes in. The start bound holds for
// every sending: the one under way when it comes, and each resend.
class Query final : public lookups::Pending<std::string> {
 public:
  Query(const Transport& transport, std::string_view path, std::optional<std::string> body)
      : transport_(transport), path_(path), body_(std::move(body)), request_(transport_.get(path_, body_)) {}

  void tell(lookups::Bell& bell, std::uint64_t id) override {
    bell_ = &bell;
    id_ = id;
    if (request_) ring_at_end(*request_);
  }

  std::string wait() override {
    if (!request_) base::panic("a REST query was waited for twice");
    PendingRequest request = std::move(*request_);
    request_.reset();
    auto note = [&] {
      const base::http::WireTimes& wire = request.wire();
      wire_ = {wire.sent, wire.ended, wire.held, wire.began};
    };
    try {
      std::string reply = request.wait();
      note();
      return reply;
    } catch (...) {
      note();
      throw;
    }
  }

  lookups::Wire wire() const override { return wire_; }
  // libcurl keeps the connections: a round asks nothing more of it.
  void resend(int) override {
    request_.emplace(transport_.get(path_, body_));
    if (start_by_) request_->start_by(*start_by_);
    if (bell_ != nullptr) ring_at_end(*request_);
  }

  void withdraw() override {
    if (request_) request_->withdraw();
  }

  void start_by(lookups::Clock::time_point at) override {
    start_by_ = at;
    if (request_) request_->start_by(at);
  }

  std::optional<lookups::Clock::time_point> went() const override {
    return request_ ? request_->went() : std::nullopt;
  }

 private:
  void ring_at_end(PendingRequest& request) {
    request.on_end([bell = bell_, id = id_] { bell->ring(id); });
  }

  const Transport& transport_;
  std::string path_;
  std::optional<std::string> body_;
  std::optional<PendingRequest> request_;  // the sending under way
  lookups::Wire wire_;                     // of the sending waited for last
  std::optional<lookups::Clock::time_point> start_by_;
  lookups::Bell* bell_ = nullptr;
  std::uint64_t id_ = 0;
};

}  // namespace

std::unique_ptr<lookups::Pending<std::string>> Transport::start_query(std::string_view path,
                                                                     std::optional<std::string> body) const {
  return std::make_unique<Query>(*this, path, std::move(body));
}

std::string Transport::query(std::string_view path, std::optional<std::string> body) const {
  lookups::Run run;
  return lookups::Lookup<std::string>(run, start_query(path, std::move(body))).wait();
}

PendingRequest Transport::post(std::string_view path, std::string body) const {
  return start("POST", path, std::move(body), max_reply_);
}

PendingRequest Transport::put(std::string_view path, std::string body, std::optional<std::size_t> max_reply) const {
  return start("PUT", path, std::move(body), max_reply.value_or(max_reply_));
}

PendingRequest Transport::start(std::string method, std::string_view path, std::optional<std::string> body,
                                std::size_t max_reply) const {
  base::http::Request request;
  request.method = std::move(method);
  request.url = base_url_;
  request.url.append(path);
  request.headers = kHeaders;
  request.connect_timeout = bounds_.connect;
  request.timeout = bounds_.reply;
  request.max_reply = max_reply;
  request.multiplex = true;
  request.body_with_get = body.has_value();
  std::string url = request.url;
  bool write = request.is_write();
  return PendingRequest(client_->start(std::move(request), body ? std::move(*body) : std::string()), std::move(url),
                        write);
}

}  // namespace r42::sdk::http
