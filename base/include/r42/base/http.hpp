// The one HTTP request layer, over the lazily loaded libcurl (r42/base/curl_loader.hpp). Every
// request verifies TLS peers against the trust store (r42/base/trust_store.hpp) with TLS 1.2 at
// least, is bounded in connect and total time, caps the reply body, follows no redirect unless
// asked to, and keeps secrets out of every error text it makes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "r42/base/redact.hpp"

namespace r42::base::http {

// The most bytes of header lines that one reply may bring (interim replies and trailers
// included); more fail the request as TooLarge.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{256} << 10;

struct Request {
  std::string method = "GET";  // GET sends no body (unless body_with_get); any other method sends `body`
  std::string url;
  // Whole header lines ("Name: value"; "Name;" sends the header empty, "Name:" drops one that
  // libcurl would add). The caller owns them, so that a secret in a header is never copied.
  std::vector<const char*> headers;
  std::string_view body;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // The whole request. MultiClient counts it from the moment the request opens its connection
  // or gets one (over HTTP/2, a stream): the time it waits in the queue for one is not its own.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  std::size_t max_reply = std::size_t{1} << 20;                    // reply body bytes
  bool follow_redirects = false;
  // Speak HTTP/1.1 only (no upgrade to HTTP/2).
  bool http1_only = false;
  std::string protocols = "http,https";  // the schemes allowed, as CURLOPT_PROTOCOLS_STR reads them
  // Texts replaced by "<redacted>" in every error text (tokens, secrets).
  std::vector<std::string_view> secrets;
  // Polled while the request runs; true ends it with Error::Kind::Cancelled. Client only.
  std::function<bool()> cancelled;
  // A GET that carries `body` all the same, as a fixed-length body.
  bool body_with_get = false;
  // https: HTTP/2 by ALPN, a request waiting for a connection that can multiplex it rather than
  // opening another; plain http: HTTP/1.1. Otherwise libcurl's default choice.
  bool multiplex = false;
  // Whether the request may change something at the server; unset: every method but GET. Such a
  // write reaches the server at most once: it never goes on a connection kept from an earlier
  // request (libcurl sends a request again on a fresh connection when a kept one it went out on
  // closes without a reply), and when its connection fails after it may have gone out, it fails
  // as Error::Kind::OutcomeUnknown.
  std::optional<bool> writes;

  bool is_write() const { return writes.value_or(method != "GET"); }
};

// Header lines of a reply: names and values as sent, in the order they came.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  std::string version;  // "HTTP/1.1", "HTTP/2", ...
  Headers headers;      // of the final reply (not of an interim one such as 100 Continue)
  std::string body;
};

struct Error {
  enum class Kind {
    Unavailable,  // libcurl cannot be loaded or set up
    Transport,    // connection, TLS, time-out or protocol failure
    TooLarge,     // the reply body is larger than max_reply, its header lines than kMaxHeaderBytes,
                  // or (MultiClient) the replies held at once than the client's budget
    Cancelled,    // `cancelled` said so
    // A write that may have reached the server failed before its whole reply came: the server
    // may or may not have applied it, and it is not sent again.
    OutcomeUnknown,
  };
  Kind kind;
  int code = 0;         // libcurl's error code, when there is one
  std::string message;  // secrets redacted, control characters escaped
  // The server provably never processed the request: its connection failed before the request
  // was written, or the server refused it unprocessed (HTTP/2 REFUSED_STREAM, a stream above a
  // GOAWAY's last stream id). Such a request may be sent again as it is.
  bool unseen = false;
  // Of those, the server's own refusals (REFUSED_STREAM, above a GOAWAY's last stream id): it
  // was reached and declined the request, as against a server that could not be reached.
  bool refused = false;
  // The status of the final reply when its head had come (a reply too large), else 0.
  long status = 0;
  // A query (MultiClient only) whose connection was lost under it: it went out, and then its
  // connection ended or broke (closed, reset, a failed TLS read or write, HTTP/2 framing that
  // broke off) before its whole reply came, before any of it or with some of it come. Told by
  // libcurl's code and by how far the transfer got, never by libcurl's words. A write never has
  // it: its outcome is unknown (Kind::OutcomeUnknown) instead.
  bool lost = false;
};

// What a write whose outcome is unknown fails with, each transport naming its own cause.
// - Its reply broke off (or never came): "the outcome of the write is unknown: the request was
//   sent, but the connection failed or the time ran out before the whole reply came, so the
//   write may or may not have been applied (<cause>)".
std::string outcome_unknown(std::string_view cause);
// - Its whole reply came but cannot be read (none where one was due, one that does not decode,
//   one too large): "the outcome of the write is unknown: the request was sent and answered, but
//   the reply cannot be read, so the write may or may not have been applied (<cause>)".
std::string unreadable_outcome(std::string_view cause);

// `text` without the spaces and tabs around it (what a header line may hold around a value).
std::string_view trim_blanks(std::string_view text);

// Adds one header line of a reply, as received, to `headers`: "Name: value" with the line end
// and the blanks around the value dropped. A status line ("HTTP/...") starts a new reply, so
// only the final reply's headers stay; a line that starts with a blank continues the value of
// the header before it (joined by one space); another line without a colon is passed over.
void add_header_line(Headers& headers, std::string_view line);

// The value of the first header named `name` (compared without regard to ASCII case), or
// nothing when there is none.
std::optional<std::string_view> header_value(const Headers& headers, std::string_view name);

// Appends the application/x-www-form-urlencoded form of one name or value: ASCII letters,
// digits and "*-._" as they are, the space as "+", every other byte as "%XX".
void append_form_encoded(std::string& out, std::string_view text);

// Whether `value` may stand in a header line as it is: printable ASCII and the blank only (no
// line break that would start another header).
bool header_value_safe(std::string_view value);

// The parts of an absolute URL, or nothing when `url` is none. With `any_scheme`, URLs of
// schemes that libcurl does not speak itself (ws, wss) are read too; otherwise they are none.
struct UrlParts {
  std::string scheme;
  std::string host;  // an IPv6 literal in its brackets
  std::string port;  // as written; empty when the URL names none
  std::string target;  // the path ("/" when empty) and "?" and the query, when there is one
  bool has_query = false;
  bool has_fragment = false;
  std::string normalised;  // the whole URL as libcurl writes it back
};
std::optional<UrlParts> parse_url(const std::string& url, bool any_scheme = false);

// Makes requests. Easy handles (and their open connections) are kept for reuse and handed to
// one request at a time, so requests from several threads run side by side.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The reply of any status, or why there is none.
  tl::expected<Response, Error> perform(const Request& request) const;

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

class MultiClient;

// When a request of a MultiClient was on the wire, as the client's I/O thread saw it.
struct WireTimes {
  // When its last attempt went on the wire: libcurl had a connection for it (over HTTP/2, a
  // stream) and was about to send it. The time it waited for a free connection or stream is not
  // on the wire. Unset when no attempt got that far (no connection, no TLS).
  std::optional<std::chrono::steady_clock::time_point> sent;
  // When it ended: its reply came whole, or it failed.
  std::chrono::steady_clock::time_point ended{};
  // It never went out: it still waited for a free connection or stream when the bound that
  // PendingRequest::start_by gave passed.
  bool held = false;
  // When it stopped waiting for a free connection or stream: libcurl began a connection for it,
  // or handed it one. Unset when it never got that far.
  std::optional<std::chrono::steady_clock::time_point> began;
};

namespace detail {
struct Transfer;
struct Loop;
}  // namespace detail

// A request that MultiClient has started.
class PendingRequest {
 public:
  PendingRequest(PendingRequest&&) noexcept;
  PendingRequest& operator=(PendingRequest&&) noexcept;
  // A request that was not waited for is abandoned: its transfer ends, its reply is dropped.
  ~PendingRequest();

  // Waits for the end of the request: the reply of any status, or why there is none. Only once.
  tl::expected<Response, Error> wait();
  // After wait(): when the request was on the wire.
  const WireTimes& wire() const noexcept { return wire_; }
  // While the request runs: when its latest attempt went on the wire (WireTimes::sent), once
  // it has; unset before, and once the request ended. Any thread may ask while the client's
  // thread sends. After wait(): as wire().sent.
  std::optional<std::chrono::steady_clock::time_point> went() const noexcept;
  // The request does not start after `at`: if it still waits for a free connection or stream
  // then (it has not opened a connection nor been handed one), it ends unsent, failing as a
  // Transport error with CURLE_OPERATION_TIMEDOUT, unseen, and WireTimes::held set. One that
  // has its connection by then runs on under its own bounds. The last bound given counts.
  void start_by(std::chrono::steady_clock::time_point at);
  // If the request still waits for a free connection or stream, it gives up its place and ends
  // unsent as Cancelled (unseen); one that has its connection runs on as it is. So the room
  // that other requests free as they are dropped right after goes to none of those withdrawn.
  void withdraw();
  // Has `ended` called once, the moment the request ends: on the client's I/O thread as it
  // ends, or at once, on this thread, when it has ended already. It replaces a callback set
  // before, and is never called once the request was waited for or dropped (which clears it
  // under the request's lock, so that it is not running either once they return). It runs
  // under that lock: it must be short, must not throw and must not touch this request.
  void on_end(std::function<void()> ended);

 private:
  friend class MultiClient;
  PendingRequest(std::shared_ptr<detail::Transfer> transfer, std::shared_ptr<detail::Loop> loop);
  void abandon() noexcept;

  std::shared_ptr<detail::Transfer> transfer_;
  std::shared_ptr<detail::Loop> loop_;
  WireTimes wire_;
};

// Makes requests side by side over libcurl's multi interface: one multi handle with one
// connection cache, driven by one I/O thread that starts with the first request (libcurl lets
// no two threads share a connection cache). Any thread starts requests and waits for them;
// connections stay open for the next requests until the client goes. Requests take the same
// settings as Client's (but `cancelled`: a request is ended by dropping it).
//
// A client serves one server. Requests that may multiplex (`multiplex` over TLS) go out one at
// a time until a reply says whether the server speaks HTTP/2: if it does, they share
// connections, at most kMaxStreams at once on each (fewer if the server says so, or if a
// connection the server ended served fewer), over as many connections as it takes to have
// kMaxStreams requests in flight (one, unless the server allows fewer streams), the others
// waiting for a free stream; if not, and for all other requests, at most kMaxHostConnections
// connections, the others waiting for a free one. A request's `timeout` runs from the moment it
// opens its connection or gets one.
//
// A GET goes to the server once: libcurl is not let send it again by itself (it would after a
// refused HTTP/2 stream, or when a kept connection died under it). It fails instead, either
// refused unprocessed (REFUSED_STREAM, a stream past a GOAWAY's last one: Error::unseen) or
// with "Connection died ..." (the server may have seen it: Error::lost); whether it goes again
// is the caller's to decide. A failed request of any method tells in Error::unseen whether the
// server provably never processed it, and a failed GET in Error::lost whether its connection
// was lost under it once it had gone out.
//
// The reply bodies that the client holds at once (arriving, or waiting for their waiter) are
// bounded together by `max_buffered`: the request whose reply would pass it fails as TooLarge.
class MultiClient {
 public:
  // At most this many connections to one host; further requests wait for a free one.
  static constexpr long kMaxHostConnections = 64;
  // At most this many requests at once on one HTTP/2 connection.
  static constexpr long kMaxStreams = 100;
  static constexpr std::size_t kMaxBuffered = std::size_t{64} << 20;

  explicit MultiClient(std::size_t max_buffered = kMaxBuffered);
  // Ends the requests still running (their waiters get Error::Kind::Cancelled) and the thread.
  ~MultiClient();
  MultiClient(const MultiClient&) = delete;
  MultiClient& operator=(const MultiClient&) = delete;

  // Starts `request` with `body` as its body (request.body is not read): the request goes out
  // while the caller goes on. Its header texts must outlive the returned request.
  PendingRequest start(Request request, std::string body = {}) const;

 private:
  std::shared_ptr<detail::Loop> loop_;
};

}  // namespace r42::base::http
