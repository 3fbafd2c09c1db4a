// The request layer of the REST clients (the HTTP ledger client, the image and block-explorer
// clients): requests to paths under one base address, sent side by side over one
// base::http::MultiClient, whose kept-alive connections serve the whole run (over TLS: HTTP/2,
// requests multiplexed on one connection; plain http: HTTP/1.1, at most 64 connections, the
// rest queued).
//
// A request sets no header of its own (libcurl's Content-Type and Expect are removed), follows
// no redirect, waits at most its bounds' time for its connection (kConnectTimeout) and for its
// reply (kReplyTimeout), and verifies TLS servers against the system's roots (TLS 1.2 at least).
// Proxies come from the usual environment variables.
//
// The outcome of a request is R42Error::Request carrying an HttpError with the URL:
// - no reply (the URL is refused, no connection, TLS, time-out): kind Request (Body when the
//   reply broke off while its body came);
// - a write (POST, PUT) that may have reached the server and got no whole reply: kind Request,
//   its cause saying that the outcome of the write is unknown. A write goes on a connection of
//   its own and is never sent again once the server may have it (libcurl sends it again only
//   where the server refused its stream unprocessed);
// - a write answered 502 or 504 (a gateway that lost the server or gave up waiting for it,
//   perhaps after passing the write on): kind Status, its cause saying that the outcome of the
//   write is unknown;
// - a final status from 300 to 399: kind Redirect, "redirects are not followed (<status>)", or
//   "(<status>, to <Location>)" when the reply names where;
// - any other status outside 200 to 299: kind Status, the body unread;
// - otherwise the whole reply body.
// A ledger write's reply that the server gave (200 to 299) but that cannot be taken fails with
// R42Error::OutcomeUnknown (see PendingRequest::read_answer).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "r42/base/http.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/lookups.hpp"

namespace r42::sdk::http {

// How long a request waits for its connection (the TLS hand-shake included), and for its whole
// reply once it has a connection (over HTTP/2, a stream): the time it waits in the queue for one
// is not counted.
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kReplyTimeout{120};

// The bounds a transport applies. Always the constants above in the program; tests shorten them
// so that a peer that never answers fails a test in a moment rather than in half a minute.
struct RequestBounds {
  std::chrono::milliseconds connect = kConnectTimeout;
  std::chrono::milliseconds reply = kReplyTimeout;
};

// The largest reply body kept unless a client says otherwise: the ledger's largest message, as
// over gRPC. A larger one fails the request.
inline constexpr std::size_t kMaxReplyBody = std::size_t{4} << 20;

// A request in flight.
class PendingRequest {
 public:
  PendingRequest(PendingRequest&&) noexcept = default;
  PendingRequest& operator=(PendingRequest&&) noexcept = default;
  // Dropping a request that was not waited for abandons it.
  ~PendingRequest() = default;

  // Waits for the reply: its whole body, or throws R42Error::Request. Only once.
  std::string wait();
  // Waits for the reply of a ledger write and returns what `read` makes of its body. Once the
  // server has answered the write (a status from 200 to 299) it has most likely applied it, so
  // a reply that cannot be taken then (too large, or R42Error::Decoding from `read`) must not
  // pass for a refusal, after which the write might be sent again: it fails with
  // R42Error::OutcomeUnknown, saying that the reply came but cannot be read, that error as its
  // source. Only once.
  template <class Read>
  auto read_answer(const Read& read) {
    std::string body;
    try {
      body = wait();
    } catch (const R42Error& e) {
      if (!answered_) throw;
      unreadable_answer(e);
    }
    try {
      return read(std::string_view(body));
    } catch (const R42Error& e) {
      if (e.kind() != R42Error::Kind::Decoding) throw;
      unreadable_answer(e);
    }
  }
  // Calls `ended` once, the moment the request ends (see base::http::PendingRequest::on_end).
  void on_end(std::function<void()> ended) { request_.on_end(std::move(ended)); }
  // After wait() (returned or thrown): when the request was on the wire.
  const base::http::WireTimes& wire() const noexcept { return request_.wire(); }
  // See base::http::PendingRequest: when it went on the wire, while it runs; the latest it may
  // start; giving up its place while it waits for a connection.
  std::optional<std::chrono::steady_clock::time_point> went() const noexcept { return request_.went(); }
  void start_by(std::chrono::steady_clock::time_point at) { request_.start_by(at); }
  void withdraw() { request_.withdraw(); }

 private:
  friend class Transport;
  PendingRequest(base::http::PendingRequest request, std::string url, bool write)
      : request_(std::move(request)), url_(std::move(url)), write_(write) {}

  // From within the handler of `error`: throws it as the source of an unknown outcome.
  [[noreturn]] static void unreadable_answer(const R42Error& error);

  base::http::PendingRequest request_;
  std::string url_;
  bool write_;
  bool answered_ = false;  // the wait failed on a reply of 200 to 299 too large to take
};

class Transport {
 public:
  // Requests go to `base_url` (scheme, "://", the server address and "/") followed by their
  // path; a reply body may hold `max_reply` bytes, and the replies held at once together the
  // multi client's kMaxBuffered or one whole reply, whichever is more. Requests wait as long as
  // `bounds` let them. Opens no connection.
  explicit Transport(std::string base_url, std::size_t max_reply = kMaxReplyBody, RequestBounds bounds = {});

  const std::string& base_url() const noexcept { return base_url_; }

  // A GET of base_url + path; with a body, that body as a fixed-length body. It goes out once.
  PendingRequest get(std::string_view path, std::optional<std::string> body = std::nullopt) const;
  // The same GET, waited for, and sent again as the lookups' resend rule says (r42/sdk/lookups.hpp):
  // at once while the server refused it unprocessed, after a back-off when it was unavailable.
  std::string query(std::string_view path, std::optional<std::string> body = std::nullopt) const;
  // The same GET, started as a lookup of the engine (sent again with the same path and body).
  std::unique_ptr<lookups::Pending<std::string>> start_query(std::string_view path,
                                                             std::optional<std::string> body = std::nullopt) const;
  // A POST of `body` to base_url + path.
  PendingRequest post(std::string_view path, std::string body) const;
  // A PUT of `body` to base_url + path, whose reply body may hold `max_reply` bytes (unset: the
  // transport's bound).
  PendingRequest put(std::string_view path, std::string body, std::optional<std::size_t> max_reply = std::nullopt) const;

 private:
  PendingRequest start(std::string method, std::string_view path, std::optional<std::string> body,
                       std::size_t max_reply) const;

  std::string base_url_;
  std::size_t max_reply_;
  RequestBounds bounds_;
  std::shared_ptr<base::http::MultiClient> client_;
};

}  // namespace r42::sdk::http
