#include "r42/base/http.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "r42/base/curl_loader.hpp"
#include "r42/base/debug.hpp"
#include "r42/base/trust_store.hpp"

namespace r42::base::http {

namespace {

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// "256 MiB", "300 KiB" or "1000 bytes": a bound as people write it.
std::string size_text(std::size_t bytes) {
  if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The reply bytes that the requests of one MultiClient hold together, taken as they arrive and
// given back when their request is dropped or waited for. Any thread gives back.
struct ReplyBudget {
  explicit ReplyBudget(std::size_t max) : max(max) {}
  const std::size_t max;
  std::atomic<std::size_t> held{0};

  bool take(std::size_t n) {
    if (held.fetch_add(n, std::memory_order_relaxed) + n <= max) return true;
    held.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  void give_back(std::size_t n) { held.fetch_sub(n, std::memory_order_relaxed); }
};

namespace {

// Collects the reply body up to its cap (and within the budget, when there is one), and the
// header lines of the final reply up to their own bound.
struct Sink {
  enum class Overflow { None, Body, Budget, Header };

  Headers headers;
  std::size_t header_bytes = 0;  // every header line so far, interim replies and trailers included
  bool headers_ended = false;    // the blank line after the header lines of the latest reply came
  std::string data;
  std::size_t max = 0;
  std::shared_ptr<ReplyBudget> budget;
  std::size_t taken = 0;  // of the budget
  Overflow overflow = Overflow::None;

  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { drop_body(); }

  // The body will not be used: its memory and its share of the budget go.
  void drop_body() {
    std::string().swap(data);
    if (budget) budget->give_back(taken);
    taken = 0;
  }

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->data.size() + n > sink->max) {
      sink->overflow = Overflow::Body;
      return 0;
    }
    if (sink->budget) {
      if (!sink->budget->take(n)) {
        sink->overflow = Overflow::Budget;
        return 0;
      }
      sink->taken += n;
    }
    sink->data.append(data, n);
    return n;
  }

  // Collects the header lines of the reply (after an interim one such as 100 Continue, only
  // the final reply's).
  static std::size_t header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    sink->header_bytes += n;
    if (sink->header_bytes > kMaxHeaderBytes) {
      sink->overflow = Overflow::Header;
      return 0;
    }
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) sink->headers_ended = false;
    if (line == "\r\n" || line == "\n") sink->headers_ended = true;
    add_header_line(sink->headers, line);
    return n;
  }
};

std::string version_text(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2.0";
    case CURL_HTTP_VERSION_3: return "HTTP/3.0";
    default: return "HTTP/?";
  }
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& cancelled = *static_cast<const std::function<bool()>*>(user);
  return cancelled() ? 1 : 0;
}

long milliseconds(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); }

// `sentence`, then its cause in parentheses.
std::string with_cause(std::string_view sentence, std::string_view cause) {
  std::string text(sentence);
  text += " (";
  text += cause;
  text += ')';
  return text;
}

}  // namespace

std::string outcome_unknown(std::string_view cause) {
  return with_cause(
      "the outcome of the write is unknown: the request was sent, but the connection failed or the time ran out "
      "before the whole reply came, so the write may or may not have been applied",
      cause);
}

std::string unreadable_outcome(std::string_view cause) {
  return with_cause(
      "the outcome of the write is unknown: the request was sent and answered, but the reply cannot be read, so "
      "the write may or may not have been applied",
      cause);
}

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

void add_header_line(Headers& headers, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // A folded line goes on with the value of the header before it, joined by one space.
    line = trim_blanks(line);
    if (!headers.empty() && !line.empty()) {
      auto& value = headers.back().second;
      if (!value.empty()) value += ' ';
      value.append(line);
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
}

std::optional<std::string_view> header_value(const Headers& headers, std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : headers) {
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

bool header_value_safe(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::optional<UrlParts> parse_url(const std::string& url, bool any_scheme) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  // The path as written: no dot segments removed.
  unsigned int flags = any_scheme ? CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS : 0;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  auto normalised = url_part(parsed.get(), CURLUPART_URL);
  if (!scheme || !normalised) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::move(*scheme);
  parts.host = url_part(parsed.get(), CURLUPART_HOST).value_or("");
  parts.port = url_part(parsed.get(), CURLUPART_PORT).value_or("");
  parts.target = url_part(parsed.get(), CURLUPART_PATH).value_or("/");
  if (parts.target.empty()) parts.target = "/";
  auto query = url_part(parsed.get(), CURLUPART_QUERY);
  parts.has_query = query.has_value();
  if (query) parts.target += "?" + *query;
  parts.has_fragment = url_part(parsed.get(), CURLUPART_FRAGMENT).has_value();
  parts.normalised = std::move(*normalised);
  return parts;
}

struct Client::Pool {
  static constexpr std::size_t kMaxIdle = 16;
  std::mutex mutex;
  std::vector<CURL*> idle;
  TrustLocations trust = trust_locations();

  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  Easy take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy h(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return Easy(curl_easy_init());
  }

  // Keeps the handle (and its open connection) for the next request. Reset first: its options
  // point at memory of the request that is over.
  void give_back(Easy h) {
    curl_easy_reset(h.get());
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdle) idle.push_back(h.release());
  }
};

Client::Client() : pool_(std::make_unique<Pool>()) {}
Client::~Client() = default;

namespace {

// The header list is built in place, so that no header line is copied.
std::vector<curl_slist> header_nodes(const std::vector<const char*>& headers) {
  std::vector<curl_slist> nodes(headers.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].data = const_cast<char*>(headers[i]);
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  return nodes;
}

// Sets every option of `request` on `h`: the reply goes to `sink`, libcurl's error text to
// `error`. `body` is the body to send; `nodes` the header list; both must outlive the transfer.
void configure(CURL* h, const Request& request, std::string_view body, std::vector<curl_slist>& nodes, Sink& sink,
               char* error, const TrustLocations& trust) {
  sink.max = request.max_reply;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  if (request.http1_only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(std::min(request.connect_timeout, request.timeout)));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(request.timeout));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Null drops libcurl's built-in bundle: the roots are OpenSSL's, as the environment says.
  curl_easy_setopt(h, CURLOPT_CAINFO, trust.file ? trust.file->c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, trust.dir ? trust.dir->c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nodes.empty() ? nullptr : &nodes[0]);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Sink::write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // A reply that declares a body beyond the cap is refused before any of it is read.
  if (request.max_reply > 0) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_reply));
  }
  // libcurl sends a request again, on a fresh connection, when the kept connection it went out
  // on closes before any reply byte: the server may have received it and acted on it all the
  // same. A write therefore opens a connection of its own, which libcurl never sends it on twice
  // (over HTTP/2 it may still go again on REFUSED_STREAM, which the server never processed).
  // The connection stays for the queries after it.
  if (request.is_write()) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (request.multiplex) {
    bool tls = request.url.starts_with("https:") || request.url.starts_with("HTTPS:");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(tls ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Sink::header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  if (request.method == "GET" && !request.body_with_get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Never null: libcurl would read the body from standard input instead.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Whether a final reply has arrived whole: its status, its header lines and a body of the length
// that Content-Length gives, or (without one) an empty body.
//
// An HTTP/2 server may answer a request before it has read the request's body and then reset
// the stream with NO_ERROR; libcurl fails such an exchange as a stream error without a text of
// its own (a reset with an error code has one), though the reply is all there.
bool whole_reply(const Response& response, const Sink& sink) {
  if (response.status < 200 || response.version != "HTTP/2.0" || !sink.headers_ended) return false;
  auto length = header_value(sink.headers, "Content-Length");
  if (!length) return sink.data.empty();
  if (length->empty() || length->size() > 18 ||
      !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoull(std::string(*length)) == sink.data.size();
}

// Our words, in libcurl's manner, for a reply whose connection closed within its header lines.
constexpr std::string_view kClosedInHeaders = "transfer closed before the end of the reply's header lines";

// The outcome of a finished transfer.
tl::expected<Response, Error> outcome(CURL* h, CURLcode rc, const Request& request, Sink& sink, const char* error) {
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  response.version = version_text(version);
  auto fail = [&](Error::Kind kind, std::string message) {
    sink.drop_body();
    // libcurl's text may quote what the server sent.
    Error error{kind, static_cast<int>(rc), debug::escape_controls(redact(std::move(message), request.secrets))};
    error.status = response.status;
    return tl::unexpected(std::move(error));
  };
  switch (sink.overflow) {
    case Sink::Overflow::None: break;
    case Sink::Overflow::Body: return fail(Error::Kind::TooLarge, "the reply is larger than " + size_text(sink.max));
    case Sink::Overflow::Budget:
      return fail(Error::Kind::TooLarge, "the replies held at once are larger than " + size_text(sink.budget->max));
    case Sink::Overflow::Header:
      return fail(Error::Kind::TooLarge, "the reply's header lines are larger than " + size_text(kMaxHeaderBytes));
  }
  if (rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(Error::Kind::TooLarge, "the reply is larger than " + size_text(sink.max));
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(Error::Kind::Cancelled, "cancelled");
  if (rc == CURLE_HTTP2_STREAM && error[0] == '\0' && whole_reply(response, sink)) rc = CURLE_OK;
  if (rc != CURLE_OK) return fail(Error::Kind::Transport, error[0] != '\0' ? error : curl_easy_strerror(rc));
  // libcurl takes a connection that closes while an HTTP/1 reply's header lines come for the end
  // of a whole reply (of its status, the lines so far and no body): it is a reply cut short.
  if (!sink.headers_ended) {
    rc = CURLE_PARTIAL_FILE;
    return fail(Error::Kind::Transport, std::string(kClosedInHeaders));
  }
  response.headers = std::move(sink.headers);
  response.body = std::move(sink.data);
  return response;
}

// A write that may have gone out and then failed for want of its whole reply (the connection
// closed or broke, the time ran out): the server may or may not have applied it, and the caller
// must not take it for a write that was refused. A request the server provably never saw, a
// reply too large (the server answered) and a cancellation keep their error.
tl::expected<Response, Error> settled(tl::expected<Response, Error> result, const Request& request, bool sent) {
  if (result || !sent || !request.is_write()) return result;
  Error& error = result.error();
  if (error.kind != Error::Kind::Transport || error.unseen) return result;
  error.kind = Error::Kind::OutcomeUnknown;
  error.message = outcome_unknown(error.message);
  return result;
}

// libcurl calls it once the request has its connection, just before sending it: from then on
// the server may have some of it.
int mark_sent(void* user, char*, char*, int, int) {
  static_cast<std::atomic<bool>*>(user)->store(true, std::memory_order_relaxed);
  return CURL_PREREQFUNC_OK;
}

Error unavailable() {
  std::string why = curl::available() ? "libcurl cannot be initialised" : curl::load_error();
  return Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, std::move(why)};
}

// A certificate file that TLS would wait on or read without end fails the request instead.
std::optional<Error> trust_refused(const TrustLocations& trust) {
  if (!trust.file) return std::nullopt;
  auto problem = trust_file_problem(*trust.file);
  if (!problem) return std::nullopt;
  return Error{Error::Kind::Transport, CURLE_SSL_CACERT_BADFILE, std::move(*problem)};
}

}  // namespace

tl::expected<Response, Error> Client::perform(const Request& request) const {
  if (!curl::initialise()) return tl::unexpected(unavailable());
  if (auto refused = trust_refused(pool_->trust)) return tl::unexpected(std::move(*refused));
  Easy easy = pool_->take();
  if (!easy) return tl::unexpected(Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, "cannot create an HTTP handle"});
  CURL* h = easy.get();

  std::vector<curl_slist> nodes = header_nodes(request.headers);
  Sink sink;
  char error[CURL_ERROR_SIZE] = "";
  configure(h, request, request.body, nodes, sink, error, pool_->trust);
  if (request.cancelled) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.cancelled);
  }

  std::atomic<bool> sent{false};
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &mark_sent);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &sent);

  CURLcode rc = curl_easy_perform(h);
  auto result = settled(outcome(h, rc, request, sink, error), request, sent.load(std::memory_order_relaxed));
  pool_->give_back(std::move(easy));
  return result;
}

// --- The multi client -------------------------------------------------------------------------

namespace detail {

using Clock = std::chrono::steady_clock;
struct Loop;

// One request of a MultiClient: what its easy handle points at, and how it ended.
struct Transfer {
  Request request;
  std::string body;
  std::vector<curl_slist> nodes;
  Sink sink;
  char error[CURL_ERROR_SIZE] = "";
  CURL* easy = nullptr;

  // The loop thread's own: the loop it runs in; the latest it may start (PendingRequest::
  // start_by); whether its clock runs (it opened a connection or was handed one); and its entry
  // among the loop's deadlines: when its time is up once its clock runs, before that its start
  // bound, when it has one.
  Loop* loop = nullptr;
  std::optional<Clock::time_point> start_by;
  bool clock_runs = false;
  std::optional<Clock::time_point> began;  // when its clock began to run
  std::optional<std::multimap<Clock::time_point, Transfer*>::iterator> deadline;
  // It never started: its start bound passed while libcurl held it back.
  bool held = false;

  // The loop thread's own: where the request's current attempt stands. libcurl sends a request
  // again by itself when its connection ended it without a byte of reply (a write, which it sends
  // again only where the server refused it unprocessed); a query it is not let send again.
  struct Attempt {
    bool started = false;      // it opened a connection or was handed one
    bool sending = false;      // it was handed one, and from then on may have been written
    int port = 0;              // the local port of that connection, which names the connection
    unsigned long stream = 0;  // its HTTP/2 stream, once it has one
  } attempt;
  // An earlier attempt may have reached the server, and went without a reply.
  bool maybe_seen = false;
  // How the latest attempt that was sent ended before a byte of reply, as the trace told.
  enum class Ending { None, RefusedStream, AboveGoaway, Died };
  Ending ending = Ending::None;
  // libcurl's own words for why that connection died, when it wrote any before sending again.
  std::string died_of;
  int sendings = 0;  // the attempts that libcurl was let send
  // libcurl was stopped before it sent the query a second time: `ending` says why it would have.
  bool stopped = false;

  // The loop thread's own until the transfer ends: when its latest attempt went on the wire.
  std::optional<Clock::time_point> on_wire;
  // The same, for other threads while it runs: the time's count since the clock's epoch, or
  // kNotWent.
  static constexpr Clock::rep kNotWent = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> went{kNotWent};

  std::mutex mutex;
  std::condition_variable finished;
  std::optional<tl::expected<Response, Error>> result;
  WireTimes wire;                 // once there is a result
  std::function<void()> on_end;  // PendingRequest::on_end's, until it is called or cleared
  // The request may have gone out (some of it): set on the loop's thread.
  std::atomic<bool> sent{false};

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // Ends the transfer once: on the loop's thread, or on the thread that starts or stops a
  // transfer the loop never had (whose `on_wire` is unset).
  void finish(tl::expected<Response, Error> outcome) {
    std::lock_guard lock(mutex);
    if (result) return;
    wire = {on_wire, Clock::now(), held, began};
    went.store(kNotWent, std::memory_order_release);  // no longer under way
    result.emplace(settled(std::move(outcome), request, sent.load(std::memory_order_relaxed)));
    finished.notify_all();
    // Under the lock, so that a waiter or a dropper that clears it afterwards knows it is done.
    if (on_end) std::exchange(on_end, nullptr)();
  }

  // A query has no effect on the server, so sending it twice does no harm; but how often it goes
  // is for the caller to decide, not for libcurl.
  bool query() const { return request.method == "GET"; }
  // The server provably never processed the request (for a query: it may be sent again).
  bool unseen() const { return !maybe_seen && !attempt.sending; }
  // Whether libcurl is about to send a query a second time by itself (a redirect that the
  // request follows is a request of its own): then it is stopped.
  bool stopping_again() {
    if (query() && sendings > 0 && !request.follow_redirects) stopped = true;
    return stopped;
  }

  // Whether libcurl is about to start a transfer whose start bound has passed: then it is
  // held (and stopped).
  bool past_start_by() {
    if (!clock_runs && start_by && Clock::now() >= *start_by) held = true;
    return held;
  }

  void start_clock();
  // The transfer may not start after `at`, unless its clock runs already.
  void bound(Clock::time_point at);
};

namespace {

// The number after `prefix` when `line` starts with it.
std::optional<unsigned long> number_after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  unsigned long n = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
  if (ec != std::errc() || end == line.data()) return std::nullopt;
  return n;
}

}  // namespace

// The multi handle and its thread. Other threads only hand transfers over (to start or to
// drop) under the mutex and wake the thread; everything else happens on the thread.
//
// libcurl holds a request back until a connection is free (or, over HTTP/2, a stream), and would
// count that wait against the request's total time; so libcurl gets no total time, and the loop
// ends a request itself once its time is up, counted from the moment it opens a connection or is
// handed one (libcurl's callbacks tell). The same timer ends a request that is still held back
// when the bound by which it must start passes (PendingRequest::start_by): until its clock
// runs, its deadline is that bound.
//
// How many connections: one server speaks HTTP/2 on all of them or on none, and libcurl opens a
// connection for every request that finds the streams of the open one taken, so the first
// requests that may multiplex (over TLS) go out one at a time until a reply tells. Over HTTP/2
// the requests share connections, as many streams on each as the server allows and as many
// connections as it takes to carry kMaxStreams at once (one, unless the server allows fewer
// streams); otherwise, and for requests that cannot multiplex, up to kMaxHostConnections.
//
// A server may end an HTTP/2 connection after a number of requests (a GOAWAY), refusing the
// streams opened past it unprocessed; libcurl then sends those again on a new connection, at
// most five times. libcurl tells neither of the GOAWAY nor of the server's stream limit, but its
// trace does; from it the loop learns how many streams a connection serves, opens no more at
// once on the next ones, and tells the requests that the server refused from those it may have
// seen. A query goes out once: libcurl is stopped before it would send it again, and the query
// fails telling why (refused unprocessed, or its connection died after it went out).
struct Loop {
  enum class Connections { Undecided, Probing, Multiplexed, Many };

  explicit Loop(std::size_t max_buffered) : budget(std::make_shared<ReplyBudget>(max_buffered)) {}

  std::mutex mutex;
  std::vector<std::shared_ptr<Transfer>> incoming;
  std::vector<std::shared_ptr<Transfer>> dropped;
  std::vector<std::pair<std::shared_ptr<Transfer>, Clock::time_point>> bounded;  // start_by's
  std::vector<std::shared_ptr<Transfer>> withdrawn;
  bool stopping = false;
  bool started = false;
  CURLM* multi = nullptr;
  int wake_fd = -1;  // an eventfd: written to wake the thread from its wait
  std::thread thread;
  TrustLocations trust = trust_locations();
  std::shared_ptr<ReplyBudget> budget;

  // The thread's own: the transfers in the multi handle, their deadlines, the connection rule.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
  std::multimap<Clock::time_point, Transfer*> deadlines;
  // libcurl's sockets and what it waits for on each, and when it wants to act on its timers.
  // libcurl acts only where told (a ready socket, a timer that is due): it does not look at
  // every transfer, nor poll every connection, each time it is called.
  std::unordered_map<curl_socket_t, short> sockets;
  std::optional<Clock::time_point> curl_due;
  Connections connections = Connections::Undecided;
  // What the trace told of the server's HTTP/2 connections: by local port, the last stream of
  // a GOAWAY; the requests one connection served before a GOAWAY refused the streams past them;
  // the streams the server lets one connection have at once.
  std::unordered_map<int, unsigned long> goaway;
  long served_streams = MultiClient::kMaxStreams;
  long server_streams = MultiClient::kMaxStreams;
  bool limits_changed = false;

  // Creates the multi handle and the thread on the first request; false when libcurl cannot.
  bool start_once() {
    if (started) return multi != nullptr;
    started = true;
    multi = curl_multi_init();
    if (multi == nullptr) return false;
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
      curl_multi_cleanup(multi);
      multi = nullptr;
      return false;
    }
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Loop::on_socket_wish);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Loop::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, MultiClient::kMaxHostConnections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, MultiClient::kMaxHostConnections);
    curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, MultiClient::kMaxStreams);
    thread = std::thread([this] { run(); });
    return true;
  }

  // Sets libcurl's bounds by the connection rule and what the server said of its streams.
  void apply_limits() {
    long streams = std::min(served_streams, server_streams);
    long most = MultiClient::kMaxHostConnections;
    if (connections == Connections::Probing) most = 1;
    if (connections == Connections::Multiplexed) {
      most = std::min(most, (MultiClient::kMaxStreams + streams - 1) / streams);
    }
    curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, streams);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, most);
  }

  void set_connections(Connections rule) {
    if (rule == connections) return;
    connections = rule;
    apply_limits();
  }

  // The first request decides whether the server must first be asked if it multiplexes.
  void admit(const Transfer& t) {
    if (connections != Connections::Undecided) return;
    bool tls = t.request.url.starts_with("https:") || t.request.url.starts_with("HTTPS:");
    set_connections(t.request.multiplex && tls ? Connections::Probing : Connections::Many);
  }

  // A reply in HTTP/2 lets the requests share connections; one in HTTP/1 lets them spread. A
  // probe that got no reply at all ends the probing: the requests go out as without HTTP/2.
  void learn(CURL* easy) {
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_2_0) {
      set_connections(Connections::Multiplexed);
    } else if (version != 0 || connections == Connections::Probing) {
      set_connections(Connections::Many);
    }
  }

  void lower(long& limit, unsigned long seen) {
    long n = static_cast<long>(std::clamp<unsigned long>(seen, 1, MultiClient::kMaxStreams));
    if (n >= limit) return;
    limit = n;
    limits_changed = true;
  }

  // One line of a transfer's trace (libcurl 7.88's words, its spelling of "received" included;
  // other words leave the loop as wise as the API alone would). Only lines that start with
  // libcurl's own words count, so that no text of the server's can pass for one.
  void heard(Transfer& t, std::string_view line) {
    if (auto id = number_after(line, "Using Stream ID: ")) {
      t.attempt.stream = *id;
      if (*id == 1) goaway.erase(t.attempt.port);  // a new connection on the port of an old one
    } else if (line.starts_with("recveived GOAWAY, error=") || line.starts_with("received GOAWAY, error=")) {
      auto last = line.find(", last_stream=");
      if (last == std::string_view::npos || t.attempt.port == 0) return;
      last += 2;
      if (auto id = number_after(line.substr(last), "last_stream=")) goaway[t.attempt.port] = *id;
    } else if (line.starts_with("REFUSED_STREAM, retrying")) {
      attempt_ended(t, Transfer::Ending::RefusedStream);
    } else if (line.starts_with("Connection died, ")) {
      // libcurl sends the request again ("retrying a fresh connect") or gives up ("tried 5
      // times"): the connection ended it before a byte of reply.
      attempt_ended(t, died_how(t, line));
    } else if (auto in_use = number_after(line, "MAX_CONCURRENT_STREAMS reached, skip (")) {
      // The server's limit (libcurl words its own "client side ...").
      lower(server_streams, *in_use);
    }
  }

  // Whether the attempt's stream is past the last one that a GOAWAY on its connection let
  // through. Streams are numbered 1, 3, 5, ...: the connection served (last + 1) / 2 of them,
  // and the next ones get no more streams at once.
  bool refused_by_goaway(const Transfer& t) {
    auto it = goaway.find(t.attempt.port);
    if (it == goaway.end() || t.attempt.stream == 0 || t.attempt.stream <= it->second) return false;
    lower(served_streams, (it->second + 1) / 2);
    return true;
  }

  // Why libcurl would send a request again that went out on a connection it had kept. It words
  // its own REFUSED_STREAM line only for a fresh connection; on a kept HTTP/2 one, a stream that
  // the server reset with REFUSED_STREAM (a GOAWAY's too) is, like a dead connection, only
  // "Connection died, retrying". A connection that broke (a reset, a TLS failure) wrote its
  // failure into the error buffer first; one that the server closed ends an HTTP/2 stream
  // otherwise ("not closed cleanly"), and is never sent again. So an HTTP/2 stream that
  // libcurl sends again with no failure written was refused.
  Transfer::Ending died_how(const Transfer& t, std::string_view line) {
    if (refused_by_goaway(t)) return Transfer::Ending::AboveGoaway;
    if (t.attempt.stream != 0 && t.error[0] == '\0' && line.starts_with("Connection died, retrying")) {
      return Transfer::Ending::RefusedStream;
    }
    return Transfer::Ending::Died;
  }

  // libcurl may tell of one end in two lines (REFUSED_STREAM, then that the connection died):
  // the first one counts. A request whose connection died under it may have reached the server.
  void attempt_ended(Transfer& t, Transfer::Ending ending) {
    if (!t.attempt.sending) return;
    if (ending == Transfer::Ending::Died) {
      t.maybe_seen = true;
      t.died_of = t.error;
    }
    t.ending = ending;
    t.attempt = {};
  }

  void remove(const std::shared_ptr<Transfer>& transfer) {
    curl_multi_remove_handle(multi, transfer->easy);
    if (transfer->deadline) {
      deadlines.erase(*transfer->deadline);
      transfer->deadline.reset();
    }
    running.erase(transfer->easy);
  }

  // Puts a transfer back into the multi handle, as new; false (and the transfer ended) when
  // libcurl refuses it.
  bool add_again(const std::shared_ptr<Transfer>& t) {
    curl_multi_remove_handle(multi, t->easy);
    t->attempt = {};
    if (CURLMcode rc = curl_multi_add_handle(multi, t->easy); rc != CURLM_OK) {
      remove(t);
      t->finish(tl::unexpected(Error{Error::Kind::Transport, 0, curl_multi_strerror(rc)}));
      return false;
    }
    return true;
  }

  // libcurl wakes a transfer that waits for a connection only as another one ends: once more
  // connections or streams are allowed, those that wait go back in at once.
  void wake_waiting() {
    std::vector<std::shared_ptr<Transfer>> waiting;
    for (auto& [easy, t] : running) {
      if (!t->attempt.started) waiting.push_back(t);
    }
    for (auto& t : waiting) add_again(t);
  }

  // The failure of a query that libcurl was stopped from sending again: refused unprocessed, it
  // is unseen and may go again as it is; after its connection died under it, the server may
  // have seen it.
  static Error stopped(const Transfer& t) {
    switch (t.ending) {
      case Transfer::Ending::RefusedStream:
        return Error{Error::Kind::Transport, CURLE_HTTP2_STREAM,
                     "the server refused the request unprocessed (HTTP/2 REFUSED_STREAM)", true, true};
      case Transfer::Ending::AboveGoaway:
        return Error{Error::Kind::Transport, CURLE_HTTP2,
                     "the server refused the request unprocessed (its stream was above the last one of the "
                     "server's HTTP/2 GOAWAY)",
                     true, true};
      case Transfer::Ending::None:
      case Transfer::Ending::Died: break;
    }
    const std::string cause = t.died_of.empty() ? "" : debug::escape_controls(redact(t.died_of, t.request.secrets));
    Error error{Error::Kind::Transport, CURLE_RECV_ERROR, died(cause), t.unseen()};
    error.lost = true;
    return error;
  }

  // What a transfer that its start bound found still held back fails with.
  static Error held_back() {
    return Error{Error::Kind::Transport, CURLE_OPERATION_TIMEDOUT,
                 "the request waited for a free connection until its time to start was up, and never went out", true};
  }

  // The failure of a query whose connection died after it went out, with libcurl's own words
  // for it (shown as they are: redacted and escaped already) when it had any.
  static std::string died(std::string_view cause) {
    std::string message = "Connection died after the request went out, before any reply";
    if (!cause.empty()) message.append(" (").append(cause).append(")");
    return message;
  }

  // Whether a query that failed with `code` lost its connection under it: it went out, and its
  // connection then ended or broke before the whole reply came. libcurl gives these codes for
  // that (and only with the reply not whole): nothing came (GOT_NOTHING); a socket's or TLS's
  // write or read failed, a reset among them (SEND_ERROR: "Send failure: Broken pipe",
  // "SSL_write() error: ... bad write retry"; RECV_ERROR: "Recv failure: Connection reset by
  // peer", "OpenSSL SSL_read: SSL_ERROR_SYSCALL"); the connection closed within the body or the
  // header lines (PARTIAL_FILE, ours for the header lines too), or under an HTTP/2 stream, its
  // reply begun or not ("HTTP/2 stream 5 was not closed cleanly before end of the underlying
  // stream"); an HTTP/2 connection or stream that broke (HTTP2, HTTP2_STREAM). Their words
  // differ from case to case and from version to version; what happened does not. A TLS alert
  // of the peer's comes with RECV_ERROR too: the caller tells it by the text, which names it.
  // A chunked body that does not read comes with RECV_ERROR as well, and cannot be told here
  // from a connection that broke under its reply: it counts as lost.
  static bool lost(const Transfer& t, int code) {
    if (!t.query() || t.unseen()) return false;
    switch (code) {
      case CURLE_GOT_NOTHING:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_PARTIAL_FILE:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM: return true;
      default: return false;
    }
  }

  // The outcome of a transfer that ended, telling whether the server never saw the request and
  // whether a query lost its connection. One lost before a byte of its reply came says so in
  // the words of a connection that died, libcurl's own after them.
  tl::expected<Response, Error> ended(const std::shared_ptr<Transfer>& t, CURLcode rc) {
    if (t->held) return tl::unexpected(held_back());
    if (t->stopped) return tl::unexpected(stopped(*t));
    auto result = outcome(t->easy, rc, t->request, t->sink, t->error);
    if (!result && result.error().kind == Error::Kind::Transport) {
      Error& error = result.error();
      error.unseen = t->unseen();
      error.lost = lost(*t, error.code);
      if (error.lost && t->sink.header_bytes == 0) {
        error.code = CURLE_RECV_ERROR;
        error.message = died(error.message);
      }
    }
    return result;
  }

  // Hands `item` over to the thread through `list` (one of the lists above), unless the loop
  // stops (which ends every transfer).
  template <class Item>
  void hand_over(std::vector<Item>& list, std::type_identity_t<Item> item) {
    std::lock_guard lock(mutex);
    if (stopping || multi == nullptr) return;
    list.push_back(std::move(item));
    wake();
  }

  // The transfer is one the multi handle still has.
  bool has(const std::shared_ptr<Transfer>& t) const {
    auto it = running.find(t->easy);
    return it != running.end() && it->second == t;
  }

  // Ends the requests whose time is up, and those still held back when their start bound
  // passed; how long until the next one's is, at most a second.
  int end_overdue() {
    auto now = Clock::now();
    while (!deadlines.empty() && deadlines.begin()->first <= now) {
      std::shared_ptr<Transfer> t = running.at(deadlines.begin()->second->easy);
      remove(t);
      if (!t->clock_runs) {
        t->held = true;
        t->finish(tl::unexpected(held_back()));
        continue;
      }
      t->sink.drop_body();
      Error error{Error::Kind::Transport, CURLE_OPERATION_TIMEDOUT,
                  "Operation timed out after " + std::to_string(t->request.timeout.count()) + " milliseconds"};
      error.unseen = t->unseen();
      t->finish(tl::unexpected(std::move(error)));
    }
    if (deadlines.empty()) return 1000;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadlines.begin()->first - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, 1000));
  }

  // libcurl tells which socket to wait on for what, and when to call it for its timers.
  static int on_socket_wish(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto* loop = static_cast<Loop*>(user);
    if (what == CURL_POLL_REMOVE) {
      loop->sockets.erase(s);
    } else {
      loop->sockets[s] = static_cast<short>(((what & CURL_POLL_IN) != 0 ? POLLIN : 0) |
                                            ((what & CURL_POLL_OUT) != 0 ? POLLOUT : 0));
    }
    return 0;
  }
  static int on_timer(CURLM*, long ms, void* user) {
    auto* loop = static_cast<Loop*>(user);
    if (ms < 0) {
      loop->curl_due.reset();
    } else {
      loop->curl_due = Clock::now() + std::chrono::milliseconds(ms);
    }
    return 0;
  }

  // Wakes the thread from its wait; under `mutex`, once started.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
  }

  // Lets libcurl act on a socket that is ready, or (CURL_SOCKET_TIMEOUT) on its timers.
  void act(curl_socket_t socket, int events) {
    int still_running = 0;
    curl_multi_socket_action(multi, socket, events, &still_running);
  }

  // Ends the transfers that libcurl finished.
  void collect() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = running.find(message->easy_handle);
      if (it == running.end()) continue;
      std::shared_ptr<Transfer> t = it->second;
      CURLcode rc = message->data.result;  // read before the handle leaves the multi handle
      learn(t->easy);
      auto result = ended(t, rc);
      remove(t);
      t->finish(std::move(result));
    }
  }

  // Waits until a socket is ready, libcurl's timer or a deadline is due, or the thread is woken,
  // and lets libcurl act on the sockets that are ready.
  void wait(std::vector<pollfd>& fds) {
    int wait_ms = end_overdue();
    if (curl_due) {
      auto until = std::chrono::ceil<std::chrono::milliseconds>(*curl_due - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(until, 0, wait_ms));
    }
    fds.clear();
    fds.push_back(pollfd{wake_fd, POLLIN, 0});
    for (const auto& [socket, events] : sockets) fds.push_back(pollfd{socket, events, 0});
    if (::poll(fds.data(), fds.size(), wait_ms) <= 0) return;
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto read = ::read(wake_fd, &count, sizeof count);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      const short ready = fds[i].revents;
      if (ready == 0) continue;
      int events = 0;
      if ((ready & (POLLIN | POLLHUP)) != 0) events |= CURL_CSELECT_IN;
      if ((ready & POLLOUT) != 0) events |= CURL_CSELECT_OUT;
      if ((ready & (POLLERR | POLLNVAL)) != 0) events |= CURL_CSELECT_ERR;
      act(fds[i].fd, events);
    }
  }

  void run() {
    std::vector<std::shared_ptr<Transfer>> added, withdrawing, gone;
    std::vector<std::pair<std::shared_ptr<Transfer>, Clock::time_point>> bounds;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        added.swap(incoming);
        bounds.swap(bounded);
        withdrawing.swap(withdrawn);
        gone.swap(dropped);
      }
      for (auto& t : added) {
        admit(*t);
        t->loop = this;
        running.emplace(t->easy, t);
        if (CURLMcode rc = curl_multi_add_handle(multi, t->easy); rc != CURLM_OK) {
          running.erase(t->easy);
          t->finish(tl::unexpected(Error{Error::Kind::Transport, 0, curl_multi_strerror(rc)}));
        }
      }
      for (auto& [t, at] : bounds) {
        if (has(t)) t->bound(at);
      }
      // Before the drops that may have come with them: the room those free goes to none of the
      // withdrawn.
      for (auto& t : withdrawing) {
        if (!has(t) || t->clock_runs) continue;
        remove(t);
        t->finish(
            tl::unexpected(Error{Error::Kind::Cancelled, 0, "the request was withdrawn before it went out", true}));
      }
      for (auto& t : gone) {
        if (running.contains(t->easy)) remove(t);
      }
      added.clear();
      bounds.clear();
      withdrawing.clear();
      gone.clear();

      if (curl_due && *curl_due <= Clock::now()) {
        curl_due.reset();
        act(CURL_SOCKET_TIMEOUT, 0);
      }
      collect();
      if (limits_changed) {
        limits_changed = false;
        apply_limits();
        wake_waiting();
      }
      wait(fds);
      collect();
    }
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      t->finish(tl::unexpected(Error{Error::Kind::Cancelled, 0, "cancelled"}));
    }
    running.clear();
    deadlines.clear();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& t : incoming) t->finish(tl::unexpected(Error{Error::Kind::Cancelled, 0, "cancelled"}));
      incoming.clear();
      dropped.clear();
      bounded.clear();
      withdrawn.clear();
    }
    if (multi == nullptr) return;
    {
      std::lock_guard lock(mutex);
      wake();
    }
    if (thread.joinable()) thread.join();
    curl_multi_cleanup(multi);
    multi = nullptr;
    ::close(wake_fd);
    wake_fd = -1;
  }
};

void Transfer::start_clock() {
  if (clock_runs || loop == nullptr) return;
  clock_runs = true;
  began = Clock::now();
  if (deadline) loop->deadlines.erase(*deadline);
  deadline = loop->deadlines.emplace(*began + request.timeout, this);
}

void Transfer::bound(Clock::time_point at) {
  if (clock_runs || loop == nullptr) return;
  start_by = at;
  if (deadline) loop->deadlines.erase(*deadline);
  deadline = loop->deadlines.emplace(at, this);
}

namespace {

// libcurl calls these on the loop's thread: the first when the request opens a connection of
// its own, the second once it has a connection (or a stream) and is about to send, the third
// with each line of its trace.
int on_socket(void* user, curl_socket_t, curlsocktype) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl opens a fresh connection for its own second sending of a query: stopped before
  // the connection costs a handshake (on_prereq stops one that goes on a kept connection).
  // One whose start bound passed as it waited is held, as the loop would have ended it.
  if (t->stopping_again() || t->past_start_by()) return CURL_SOCKOPT_ERROR;
  t->attempt.started = true;
  t->start_clock();
  return CURL_SOCKOPT_OK;
}

// A query is sent once per request: libcurl's own second sending (after a refused stream, or a
// kept connection that died under it) is stopped here, and the request fails as Loop::stopped
// words it.
int on_prereq(void* user, char* remote, char* local, int remote_port, int local_port) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stopping_again() || t->past_start_by()) return CURL_PREREQFUNC_ABORT;
  t->on_wire = Clock::now();
  t->went.store(t->on_wire->time_since_epoch().count(), std::memory_order_release);
  ++t->sendings;
  t->attempt.started = true;
  t->attempt.sending = true;
  t->attempt.port = local_port;
  t->start_clock();
  return mark_sent(&t->sent, remote, local, remote_port, local_port);
}

int on_trace(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (type == CURLINFO_TEXT && t->loop != nullptr) t->loop->heard(*t, std::string_view(data, size));
  return 0;
}

}  // namespace

}  // namespace detail

PendingRequest::PendingRequest(std::shared_ptr<detail::Transfer> transfer, std::shared_ptr<detail::Loop> loop)
    : transfer_(std::move(transfer)), loop_(std::move(loop)) {}
PendingRequest::PendingRequest(PendingRequest&&) noexcept = default;

PendingRequest& PendingRequest::operator=(PendingRequest&& other) noexcept {
  if (this != &other) {
    abandon();
    transfer_ = std::move(other.transfer_);
    loop_ = std::move(other.loop_);
    wire_ = other.wire_;
  }
  return *this;
}

PendingRequest::~PendingRequest() { abandon(); }

void PendingRequest::abandon() noexcept {
  if (!transfer_) return;
  bool done;
  {
    std::lock_guard lock(transfer_->mutex);
    done = transfer_->result.has_value();
    transfer_->on_end = nullptr;
  }
  if (!done && loop_) loop_->hand_over(loop_->dropped, transfer_);
  transfer_.reset();
  loop_.reset();
}

std::optional<std::chrono::steady_clock::time_point> PendingRequest::went() const noexcept {
  if (!transfer_) return wire_.sent;
  const auto count = transfer_->went.load(std::memory_order_acquire);
  if (count == detail::Transfer::kNotWent) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(count));
}

void PendingRequest::start_by(std::chrono::steady_clock::time_point at) {
  if (transfer_ && loop_) loop_->hand_over(loop_->bounded, {transfer_, at});
}

void PendingRequest::withdraw() {
  if (transfer_ && loop_) loop_->hand_over(loop_->withdrawn, transfer_);
}

tl::expected<Response, Error> PendingRequest::wait() {
  if (!transfer_) return tl::unexpected(Error{Error::Kind::Cancelled, 0, "the request was waited for already"});
  tl::expected<Response, Error> result;
  {
    std::unique_lock lock(transfer_->mutex);
    transfer_->finished.wait(lock, [&] { return transfer_->result.has_value(); });
    result = std::move(*transfer_->result);
    wire_ = transfer_->wire;
    transfer_->on_end = nullptr;
  }
  transfer_.reset();
  loop_.reset();
  return result;
}

void PendingRequest::on_end(std::function<void()> ended) {
  if (!transfer_) return;
  std::lock_guard lock(transfer_->mutex);
  if (transfer_->result) {
    transfer_->on_end = nullptr;
    if (ended) ended();
  } else {
    transfer_->on_end = std::move(ended);
  }
}

MultiClient::MultiClient(std::size_t max_buffered) : loop_(std::make_shared<detail::Loop>(max_buffered)) {}

MultiClient::~MultiClient() { loop_->stop(); }

PendingRequest MultiClient::start(Request request, std::string body) const {
  auto transfer = std::make_shared<detail::Transfer>();
  auto fail = [&](Error error) {
    transfer->finish(tl::unexpected(std::move(error)));
    return PendingRequest(transfer, nullptr);
  };
  if (!curl::initialise()) return fail(unavailable());
  if (auto refused = trust_refused(loop_->trust)) return fail(std::move(*refused));
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr) return fail(Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, "cannot create an HTTP handle"});
  transfer->request = std::move(request);
  transfer->request.cancelled = nullptr;
  transfer->body = std::move(body);
  transfer->nodes = header_nodes(transfer->request.headers);
  transfer->sink.budget = loop_->budget;
  CURL* h = transfer->easy;
  configure(h, transfer->request, transfer->body, transfer->nodes, transfer->sink, transfer->error, loop_->trust);
  // The loop keeps the time (see detail::Loop).
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &detail::on_socket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, transfer.get());
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &detail::on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, transfer.get());
  // The trace goes to the loop only (see detail::Loop).
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &detail::on_trace);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, transfer.get());
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

  std::lock_guard lock(loop_->mutex);
  if (loop_->stopping) return fail(Error{Error::Kind::Cancelled, 0, "cancelled"});
  if (!loop_->start_once()) return fail(Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, "cannot create an HTTP multi handle"});
  loop_->incoming.push_back(transfer);
  loop_->wake();
  return PendingRequest(transfer, loop_);
}

}  // namespace r42::base::http
