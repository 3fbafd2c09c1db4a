#include "r42/base/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "r42/base/curl_loader.hpp"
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

// Collects the reply body up to its cap, and the header lines of the final reply.
struct Sink {
  Headers headers;
  std::string data;
  std::size_t max = 0;
  bool overflow = false;

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->data.size() + n > sink->max) {
      sink->overflow = true;
      return 0;
    }
    sink->data.append(data, n);
    return n;
  }
};

// Collects the header lines of the reply (after an interim one such as 100 Continue, only the
// final reply's).
std::size_t header_line(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t n = size * count;
  add_header_line(*static_cast<Headers*>(user), std::string_view(data, n));
  return n;
}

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

}  // namespace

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

std::string redact(std::string text, const std::vector<std::string_view>& secrets) {
  static constexpr std::string_view kRedacted = "<redacted>";
  for (auto secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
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
  if (request.multiplex) {
    bool tls = request.url.starts_with("https:") || request.url.starts_with("HTTPS:");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(tls ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink.headers);
  if (request.method == "GET" && !request.body_with_get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Never null: libcurl would read the body from standard input instead.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// The outcome of a finished transfer.
tl::expected<Response, Error> outcome(CURL* h, CURLcode rc, const Request& request, Sink& sink, const char* error) {
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  response.version = version_text(version);
  if (sink.overflow) {
    return tl::unexpected(Error{Error::Kind::TooLarge, static_cast<int>(rc),
                                "the reply is larger than " + std::to_string(request.max_reply) + " bytes"});
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) return tl::unexpected(Error{Error::Kind::Cancelled, static_cast<int>(rc), "cancelled"});
  if (rc != CURLE_OK) {
    std::string message = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return tl::unexpected(Error{Error::Kind::Transport, static_cast<int>(rc), redact(std::move(message), request.secrets)});
  }
  response.headers = std::move(sink.headers);
  response.body = std::move(sink.data);
  return response;
}

Error unavailable() {
  std::string why = curl::available() ? "libcurl cannot be initialised" : curl::load_error();
  return Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, std::move(why)};
}

}  // namespace

tl::expected<Response, Error> Client::perform(const Request& request) const {
  if (!curl::initialise()) return tl::unexpected(unavailable());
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

  CURLcode rc = curl_easy_perform(h);
  auto result = outcome(h, rc, request, sink, error);
  pool_->give_back(std::move(easy));
  return result;
}

// --- The multi client -------------------------------------------------------------------------

namespace detail {

// One request of a MultiClient: what its easy handle points at, and how it ended.
struct Transfer {
  Request request;
  std::string body;
  std::vector<curl_slist> nodes;
  Sink sink;
  char error[CURL_ERROR_SIZE] = "";
  CURL* easy = nullptr;

  std::mutex mutex;
  std::condition_variable finished;
  std::optional<tl::expected<Response, Error>> result;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  void finish(tl::expected<Response, Error> outcome) {
    std::lock_guard lock(mutex);
    if (result) return;
    result.emplace(std::move(outcome));
    finished.notify_all();
  }
};

// The multi handle and its thread. Other threads only hand transfers over (to start or to
// drop) under the mutex and wake the thread; everything else happens on the thread.
struct Loop {
  std::mutex mutex;
  std::vector<std::shared_ptr<Transfer>> incoming;
  std::vector<std::shared_ptr<Transfer>> dropped;
  bool stopping = false;
  bool started = false;
  CURLM* multi = nullptr;
  std::thread thread;
  TrustLocations trust = trust_locations();

  // The thread's own: the transfers in the multi handle.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;

  // Creates the multi handle and the thread on the first request; false when libcurl cannot.
  bool start_once() {
    if (started) return multi != nullptr;
    started = true;
    multi = curl_multi_init();
    if (multi == nullptr) return false;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, MultiClient::kMaxHostConnections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, MultiClient::kMaxHostConnections);
    thread = std::thread([this] { run(); });
    return true;
  }

  void remove(const std::shared_ptr<Transfer>& transfer) {
    curl_multi_remove_handle(multi, transfer->easy);
    running.erase(transfer->easy);
  }

  void run() {
    std::vector<std::shared_ptr<Transfer>> added, gone;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        added.swap(incoming);
        gone.swap(dropped);
      }
      for (auto& t : added) {
        running.emplace(t->easy, t);
        if (CURLMcode rc = curl_multi_add_handle(multi, t->easy); rc != CURLM_OK) {
          running.erase(t->easy);
          t->finish(tl::unexpected(Error{Error::Kind::Transport, 0, curl_multi_strerror(rc)}));
        }
      }
      for (auto& t : gone) {
        if (running.contains(t->easy)) remove(t);
      }
      added.clear();
      gone.clear();

      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = running.find(message->easy_handle);
        if (it == running.end()) continue;
        std::shared_ptr<Transfer> t = it->second;
        CURLcode rc = message->data.result;  // read before the handle leaves the multi handle
        remove(t);
        t->finish(outcome(t->easy, rc, t->request, t->sink, t->error));
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      t->finish(tl::unexpected(Error{Error::Kind::Cancelled, 0, "cancelled"}));
    }
    running.clear();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& t : incoming) t->finish(tl::unexpected(Error{Error::Kind::Cancelled, 0, "cancelled"}));
      incoming.clear();
      dropped.clear();
    }
    if (multi == nullptr) return;
    curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
};

}  // namespace detail

PendingRequest::PendingRequest(std::shared_ptr<detail::Transfer> transfer, std::shared_ptr<detail::Loop> loop)
    : transfer_(std::move(transfer)), loop_(std::move(loop)) {}
PendingRequest::PendingRequest(PendingRequest&&) noexcept = default;

PendingRequest& PendingRequest::operator=(PendingRequest&& other) noexcept {
  if (this != &other) {
    abandon();
    transfer_ = std::move(other.transfer_);
    loop_ = std::move(other.loop_);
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
  }
  if (!done && loop_) {
    std::lock_guard lock(loop_->mutex);
    if (!loop_->stopping && loop_->multi != nullptr) {
      loop_->dropped.push_back(transfer_);
      curl_multi_wakeup(loop_->multi);
    }
  }
  transfer_.reset();
  loop_.reset();
}

tl::expected<Response, Error> PendingRequest::wait() {
  if (!transfer_) return tl::unexpected(Error{Error::Kind::Cancelled, 0, "the request was waited for already"});
  tl::expected<Response, Error> result;
  {
    std::unique_lock lock(transfer_->mutex);
    transfer_->finished.wait(lock, [&] { return transfer_->result.has_value(); });
    result = std::move(*transfer_->result);
  }
  transfer_.reset();
  loop_.reset();
  return result;
}

MultiClient::MultiClient() : loop_(std::make_shared<detail::Loop>()) {}

MultiClient::~MultiClient() { loop_->stop(); }

PendingRequest MultiClient::start(Request request, std::string body) const {
  auto transfer = std::make_shared<detail::Transfer>();
  auto fail = [&](Error error) {
    transfer->finish(tl::unexpected(std::move(error)));
    return PendingRequest(transfer, nullptr);
  };
  if (!curl::initialise()) return fail(unavailable());
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr) return fail(Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, "cannot create an HTTP handle"});
  transfer->request = std::move(request);
  transfer->request.cancelled = nullptr;
  transfer->body = std::move(body);
  transfer->nodes = header_nodes(transfer->request.headers);
  configure(transfer->easy, transfer->request, transfer->body, transfer->nodes, transfer->sink, transfer->error,
            loop_->trust);

  std::lock_guard lock(loop_->mutex);
  if (loop_->stopping) return fail(Error{Error::Kind::Cancelled, 0, "cancelled"});
  if (!loop_->start_once()) return fail(Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, "cannot create an HTTP multi handle"});
  loop_->incoming.push_back(transfer);
  curl_multi_wakeup(loop_->multi);
  return PendingRequest(transfer, loop_);
}

}  // namespace r42::base::http
