#include "r42/sdk/http/transport.hpp"

#include <curl/curl.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "r42/sdk/error.hpp"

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
    using Kind = base::http::Error::Kind;
    const auto& e = reply.error();
    switch (e.kind) {
      case Kind::Unavailable: fail(HttpError(HttpError::Kind::Builder, url_, cause(e.message)));
      case Kind::TooLarge: fail(HttpError(HttpError::Kind::Body, url_, cause(e.message)));
      case Kind::Cancelled:
      case Kind::Transport: break;
    }
    auto kind = e.code == CURLE_RECV_ERROR || e.code == CURLE_PARTIAL_FILE || e.code == CURLE_WRITE_ERROR
                    ? HttpError::Kind::Body
                    : HttpError::Kind::Request;
    fail(HttpError(kind, url_, cause(e.message)));
  }
  long status = reply->status;
  if (status >= 300 && status <= 399) {
    // An unfollowed redirect would otherwise decode as a record with every field at its default.
    fail(HttpError(HttpError::Kind::Redirect, url_,
                   cause("redirects are not followed (" + std::to_string(status) + " " +
                         std::string(http_reason_phrase(static_cast<int>(status))) + ")")));
  }
  if (status < 200 || status > 299) fail(HttpError::status(static_cast<int>(status), url_));
  return std::move(reply->body);
}

Transport::Transport(std::string base_url)
    : base_url_(std::move(base_url)), client_(std::make_shared<base::http::MultiClient>()) {}

PendingRequest Transport::get(std::string_view path, std::optional<std::string> body) const {
  return start("GET", path, std::move(body));
}

PendingRequest Transport::post(std::string_view path, std::string body) const {
  return start("POST", path, std::move(body));
}

PendingRequest Transport::put(std::string_view path, std::string body) const {
  return start("PUT", path, std::move(body));
}

PendingRequest Transport::start(std::string method, std::string_view path, std::optional<std::string> body) const {
  base::http::Request request;
  request.method = std::move(method);
  request.url = base_url_;
  request.url.append(path);
  request.headers = kHeaders;
  request.connect_timeout = kConnectTimeout;
  request.timeout = kReplyTimeout;
  request.max_reply = kMaxReplyBody;
  request.multiplex = true;
  request.body_with_get = body.has_value();
  std::string url = request.url;
  return PendingRequest(client_->start(std::move(request), body ? std::move(*body) : std::string()), std::move(url));
}

}  // namespace r42::sdk::http
