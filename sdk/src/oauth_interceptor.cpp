#include "r42/sdk/oauth_interceptor.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "r42/protos/utf8.hpp"
#include "r42/signing/secret.hpp"
#include "r42/sdk/root_certs.hpp"

namespace r42::sdk {

using protos::debug::Node;

namespace oauth_interceptor {

namespace {

// The API key that the identity provider expects unless R42_IDP_API_KEY names another.
constexpr std::string_view kDefaultIdpApiKey = "Quarto-Xen-Plm";

// The whole file, or std::system_error.
std::string read_file(const std::filesystem::path& path) {
  auto fail = [&] { throw std::system_error(errno, std::generic_category(), path.string()); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail();
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      fail();
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string required_string(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) throw ConfigError("missing field `" + std::string(key) + "`");
  const auto* value = node->as_string();
  if (value == nullptr) throw ConfigError("invalid type for `" + std::string(key) + "`: expected a string");
  return value->get();
}

}  // namespace

Node OauthConfig::debug() const {
  return Node::record("OauthConfig", {{"client_id", Node::str(client_id)},
                                      {"client_secret", Node::redacted()},
                                      {"base_url", Node::str(base_url)}});
}

Config load_config(const std::filesystem::path& path) {
  std::string text = read_file(path);
  if (!utf8::valid(text)) throw ConfigError("stream did not contain valid UTF-8");
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    throw ConfigError(std::string(e.description()));
  }
  const toml::node* oauth = document.get("oauth");
  if (oauth == nullptr) throw ConfigError("missing field `oauth`");
  const toml::table* table = oauth->as_table();
  if (table == nullptr) throw ConfigError("invalid type for `oauth`: expected struct OauthConfig");
  Config config;
  config.oauth.client_id = required_string(*table, "client_id");
  config.oauth.client_secret = required_string(*table, "client_secret");
  config.oauth.base_url = required_string(*table, "base_url");
  return config;
}

std::string idp_api_key() {
  if (const char* value = std::getenv(kIdpApiKeyVariable)) return value;
  return std::string(kDefaultIdpApiKey);
}

}  // namespace oauth_interceptor

namespace {

// Reply bodies of a token service are small; anything far larger is not one.
constexpr std::size_t kMaxReply = std::size_t{1} << 20;
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kRequestTimeoutMs = 30'000;

// What gRPC C++ lets stand in a header value: printable ASCII and the blank.
bool header_safe(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The application/x-www-form-urlencoded serialisation of one name or value.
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

std::exception_ptr reason(std::string text) { return std::make_exception_ptr(std::runtime_error(std::move(text))); }

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Why `url` cannot be requested, or nothing when it is an absolute http or https URL.
std::optional<std::string> url_problem(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "relative URL without a base";
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return "relative URL without a base";
  }
  std::string s(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") return "URL scheme is not allowed";
  char* host = nullptr;
  bool has_host = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host;
  curl_free(host);
  if (!has_host) return "empty host";
  return std::nullopt;
}

// The body of a token reply, or nothing when it holds no usable token; `why` says what is
// wrong. A second `access_token` member counts as wrong, as does anything after the value but
// white space.
std::optional<std::string> access_token_of(const std::string& body, std::string& why) {
  int tokens = 0;
  auto count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "access_token") ++tokens;
    return true;
  };
  nlohmann::json reply = nlohmann::json::parse(body, count, /*allow_exceptions=*/false);
  if (reply.is_discarded()) {
    why = "the body is not one JSON value";
    return std::nullopt;
  }
  if (!reply.is_object()) {
    why = "invalid type: expected struct TokenResponse";
    return std::nullopt;
  }
  if (tokens > 1) {
    why = "duplicate field `access_token`";
    return std::nullopt;
  }
  auto it = reply.find("access_token");
  if (it == reply.end()) {
    why = "missing field `access_token`";
    return std::nullopt;
  }
  if (!it->is_string()) {
    why = "invalid type for `access_token`: expected a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

// The token cell, and the state of the token task that calls may wait for.
struct OauthInterceptor::Cell {
  std::mutex mutex;
  std::optional<std::string> token;

  std::condition_variable task_done;
  bool task_pending = false;  // guarded by mutex

  // Set when the last interceptor goes: the task gives up its request.
  std::atomic<bool> abandoned{false};

  void store(std::string value) {
    std::lock_guard lock(mutex);
    token = std::move(value);
  }

  void finish_task() {
    std::lock_guard lock(mutex);
    task_pending = false;
    task_done.notify_all();
  }

  void fetch(const std::string& url, const std::string& client_id, const std::string& client_secret);
};

// The token task's thread. It ends by itself after one attempt; when the last interceptor goes
// first, the attempt is abandoned and the thread joined.
class OauthInterceptor::Task {
 public:
  explicit Task(std::shared_ptr<Cell> cell) : cell_(cell) {
    thread_ = std::thread([cell = std::move(cell)] { run(*cell); });
  }
  ~Task() {
    cell_->abandoned = true;
    if (thread_.joinable()) thread_.join();
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

 private:
  static void run(Cell& cell) {
    try {
      auto config = oauth_interceptor::load_config("config.toml");
      cell.fetch(config.oauth.base_url + "/accesstoken", config.oauth.client_id, config.oauth.client_secret);
      signing::cleanse(config.oauth.client_secret.data(), config.oauth.client_secret.size());
    } catch (...) {
      // Every failure ends the task silently; the calls go on with the token they have.
    }
    cell.finish_task();
  }

  std::shared_ptr<Cell> cell_;
  std::thread thread_;
};

void OauthInterceptor::Cell::fetch(const std::string& url, const std::string& client_id,
                                   const std::string& client_secret) {
  if (auto problem = url_problem(url)) HttpError::raise(HttpError(HttpError::Kind::Builder, std::nullopt, reason(*problem)));
  std::string api_key = oauth_interceptor::idp_api_key();
  if (!header_safe(api_key)) {
    HttpError::raise(HttpError(HttpError::Kind::Builder, url,
                               reason("the identity provider's API key holds a byte that cannot stand in a header")));
  }

  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  std::unique_ptr<CURL, EasyFree> easy(curl_ready ? curl_easy_init() : nullptr);
  if (!easy) HttpError::raise(HttpError(HttpError::Kind::Builder, url, reason("cannot create an HTTP client")));
  CURL* h = easy.get();

  std::string body = "client_id=";
  append_form_encoded(body, client_id);
  body += "&client_secret=";
  append_form_encoded(body, client_secret);
  struct Wipe {
    std::string& s;
    ~Wipe() { signing::cleanse(s.data(), s.size()); }
  } wipe_body{body};

  std::string key_line = "X-Korvane-IdP-API-Key: " + api_key;
  std::array<curl_slist, 4> headers{};
  const char* lines[] = {key_line.c_str(), "Accept: application/json", "Content-Type: application/x-www-form-urlencoded",
                         "Expect:"};
  for (std::size_t i = 0; i < headers.size(); ++i) {
    headers[i].data = const_cast<char*>(lines[i]);
    headers[i].next = i + 1 < headers.size() ? &headers[i + 1] : nullptr;
  }

  struct Sink {
    std::string data;
    bool overflow = false;
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
      auto* sink = static_cast<Sink*>(user);
      std::size_t n = size * count;
      if (sink->data.size() + n > kMaxReply) {
        sink->overflow = true;
        return 0;
      }
      sink->data.append(data, n);
      return n;
    }
  } sink;
  auto progress = [](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    return static_cast<Cell*>(user)->abandoned.load() ? 1 : 0;
  };
  using ProgressFn = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  auto trust = trust_locations();
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Null drops libcurl's built-in bundle: the roots are OpenSSL's, as the environment says.
  curl_easy_setopt(h, CURLOPT_CAINFO, trust.file ? trust.file->c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, trust.dir ? trust.dir->c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, &headers[0]);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Sink::write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, static_cast<ProgressFn>(progress));
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  signing::cleanse(key_line.data(), key_line.size());

  if (sink.overflow) HttpError::raise(HttpError(HttpError::Kind::Body, url, reason("the reply is larger than 1 MiB")));
  if (rc != CURLE_OK) {
    std::string message = error[0] != '\0' ? error : curl_easy_strerror(rc);
    auto kind = rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_WRITE_ERROR ? HttpError::Kind::Body
                                                                                              : HttpError::Kind::Request;
    HttpError::raise(HttpError(kind, url, reason(std::move(message))));
  }
  if (status >= 400 && status <= 599) HttpError::raise(HttpError::status(static_cast<int>(status), url));

  std::string why;
  auto token = access_token_of(sink.data, why);
  if (!token) HttpError::raise(HttpError(HttpError::Kind::Decode, url, reason(std::move(why))));
  store(std::move(*token));
}

OauthInterceptor::OauthInterceptor() : cell_(std::make_shared<Cell>()) {
  // Decided before the task starts, so that no call can slip past a task that is still to come.
  std::error_code ec;
  cell_->task_pending = std::filesystem::exists("config.toml", ec);
  task_ = std::make_shared<Task>(cell_);
}

void OauthInterceptor::set_token(std::string token) const { cell_->store(std::move(token)); }

tl::expected<void, RpcStatus> OauthInterceptor::call(Metadata& metadata) const {
  std::optional<std::string> token;
  {
    std::unique_lock lock(cell_->mutex);
    cell_->task_done.wait(lock, [&] { return !cell_->task_pending; });
    token = cell_->token;
  }
  if (!token) return {};
  if (!header_safe(*token)) {
    return tl::unexpected(RpcStatus(StatusCode::Unauthenticated,
                                    "the bearer token holds a character that cannot be sent in a request header "
                                    "(only printable ASCII can)"));
  }
  std::erase_if(metadata, [](const auto& entry) { return iequals(entry.first, "authorization"); });
  metadata.emplace_back("authorization", "Bearer " + *token);
  return {};
}

void OauthInterceptor::set_token_from_http(const std::string& url, const std::string& client_id,
                                           const std::string& client_secret) const {
  cell_->fetch(url, client_id, client_secret);
}

Node OauthInterceptor::debug() const {
  bool has_token;
  {
    std::lock_guard lock(cell_->mutex);
    has_token = cell_->token.has_value();
  }
  return Node::record("OauthInterceptor", {{"token", has_token ? Node::some(Node::redacted()) : Node::none()}});
}

}  // namespace r42::sdk
