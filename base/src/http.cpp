#include "r42/base/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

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

// Collects the reply body up to its cap.
struct Sink {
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

// Collects the header lines of the reply. A status line starts a new reply (after an interim
// one such as 100 Continue), so only the final reply's headers stay.
std::size_t header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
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

std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  auto normalised = url_part(parsed.get(), CURLUPART_URL);
  if (!scheme || !normalised) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::move(*scheme);
  parts.host = url_part(parsed.get(), CURLUPART_HOST).value_or("");
  parts.has_query = url_part(parsed.get(), CURLUPART_QUERY).has_value();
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

tl::expected<Response, Error> Client::perform(const Request& request) const {
  if (!curl::initialise()) {
    std::string why = curl::available() ? "libcurl cannot be initialised" : curl::load_error();
    return tl::unexpected(Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, std::move(why)});
  }
  Easy easy = pool_->take();
  if (!easy) return tl::unexpected(Error{Error::Kind::Unavailable, CURLE_FAILED_INIT, "cannot create an HTTP handle"});
  CURL* h = easy.get();

  // The header list is built in place, so that no header line is copied.
  std::vector<curl_slist> nodes(request.headers.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].data = const_cast<char*>(request.headers[i]);
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }

  Sink sink;
  sink.max = request.max_reply;
  char error[CURL_ERROR_SIZE] = "";
  const auto& trust = pool_->trust;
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
  Response response;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Never null: libcurl would read the body from standard input instead.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.cancelled) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.cancelled);
  }

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  response.version = version_text(version);
  pool_->give_back(std::move(easy));

  if (sink.overflow) {
    return tl::unexpected(Error{Error::Kind::TooLarge, static_cast<int>(rc),
                                "the reply is larger than " + std::to_string(request.max_reply) + " bytes"});
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) return tl::unexpected(Error{Error::Kind::Cancelled, static_cast<int>(rc), "cancelled"});
  if (rc != CURLE_OK) {
    std::string message = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return tl::unexpected(Error{Error::Kind::Transport, static_cast<int>(rc), redact(std::move(message), request.secrets)});
  }
  response.body = std::move(sink.data);
  return response;
}

}  // namespace r42::base::http
