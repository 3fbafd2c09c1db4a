#include "r42/sdk/oauth_interceptor.hpp"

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

#include "r42/base/curl_loader.hpp"
#include "r42/base/file.hpp"
#include "r42/base/http.hpp"
#include "r42/base/log.hpp"
#include "r42/base/nesting.hpp"
#include "r42/base/utf8.hpp"
#include "r42/signing/secret.hpp"

namespace r42::sdk {

using base::debug::Node;

namespace oauth_interceptor {

namespace {

// The API key that the identity provider expects unless R42_IDP_API_KEY names another.
constexpr std::string_view kDefaultIdpApiKey = "Quarto-Xen-Plm";

// config.toml holds three settings; a file far larger is not one.
constexpr std::uint64_t kMaxConfigSize = std::uint64_t{1} << 20;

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

Config parse_config(const std::string& text) {
  if (!base::utf8::valid(text)) throw ConfigError("stream did not contain valid UTF-8");
  // toml++ recurses once per part of a dotted key or table header.
  if (auto deep = base::toml_too_deep(text, base::kMaxTomlDepth)) {
    throw ConfigError("keys, arrays and inline tables nested deeper than " + std::to_string(base::kMaxTomlDepth) +
                      " levels at line " + std::to_string(deep->line) + ", column " + std::to_string(deep->column));
  }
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

tl::expected<std::string, std::error_code> read_config(const std::filesystem::path& path) {
  auto text = base::read_file(path, {.max_size = kMaxConfigSize});
  if (!text) return tl::unexpected(text.error().code);
  return std::move(*text);
}

Config load_config(const std::filesystem::path& path) {
  auto text = read_config(path);
  if (!text) throw std::system_error(text.error(), path.string());
  Config config = parse_config(*text);
  signing::cleanse(text->data(), text->size());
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
constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(30);

// What gRPC C++ lets stand in a header value is what a header line takes: printable ASCII and
// the blank.
using base::http::header_value_safe;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

using base::http::append_form_encoded;

std::exception_ptr reason(std::string text) { return std::make_exception_ptr(std::runtime_error(std::move(text))); }

// Why `url` cannot be requested, or nothing when it is an absolute http or https URL.
std::optional<std::string> url_problem(const std::string& url) {
  auto parts = base::http::parse_url(url);
  if (!parts) return "relative URL without a base";
  if (parts->scheme != "http" && parts->scheme != "https") return "URL scheme is not allowed";
  if (parts->host.empty()) return "empty host";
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

  base::http::Client http_;
};

// The token task's thread. It ends by itself after one attempt; when the last interceptor goes
// first, the attempt is abandoned and the thread joined.
class OauthInterceptor::Task {
 public:
  // `config` is what reading config.toml gave.
  Task(std::shared_ptr<Cell> cell, tl::expected<std::string, std::error_code> config) : cell_(cell) {
    thread_ = std::thread([cell = std::move(cell), config = std::move(config)]() mutable { run(*cell, config); });
  }
  ~Task() {
    cell_->abandoned = true;
    if (thread_.joinable()) thread_.join();
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

 private:
  // A failed task leaves the calls with the token they have, and says why in the log: the kind
  // of failure, never a value of the file or a reply.
  static void run(Cell& cell, tl::expected<std::string, std::error_code>& text) {
    static const std::string kTarget = "r42_sdk::oauth_interceptor";
    auto warn = [](std::string_view what, std::string_view why) {
      base::log::target(kTarget)->warn("the token task failed: {}: {}", what, why);
    };
    try {
      if (!text) {
        warn("config.toml cannot be read", text.error().message());
      } else {
        auto config = oauth_interceptor::parse_config(*text);
        signing::cleanse(text->data(), text->size());
        cell.fetch(config.oauth.base_url + "/accesstoken", config.oauth.client_id, config.oauth.client_secret);
        signing::cleanse(config.oauth.client_secret.data(), config.oauth.client_secret.size());
      }
    } catch (const oauth_interceptor::ConfigError& e) {
      warn("config.toml is not usable", e.what());
    } catch (const HttpError& e) {
      // The text is the kind, the URL and the cause; the client secret travels only in the
      // request body and is redacted from every cause.
      if (!cell.abandoned) warn("the token request failed", e.what());
    } catch (const std::exception& e) {
      warn("unexpected error", e.what());
    }
    if (text) signing::cleanse(text->data(), text->size());
    cell.finish_task();
  }

  std::shared_ptr<Cell> cell_;
  std::thread thread_;
};

void OauthInterceptor::Cell::fetch(const std::string& url, const std::string& client_id,
                                   const std::string& client_secret) {
  if (!base::curl::initialise()) {
    std::string why = base::curl::available() ? "libcurl cannot be initialised" : base::curl::load_error();
    HttpError::raise(HttpError(HttpError::Kind::Builder, url, reason("cannot create an HTTP client: " + why)));
  }
  if (auto problem = url_problem(url)) HttpError::raise(HttpError(HttpError::Kind::Builder, std::nullopt, reason(*problem)));
  std::string api_key = oauth_interceptor::idp_api_key();
  if (!header_value_safe(api_key)) {
    HttpError::raise(HttpError(HttpError::Kind::Builder, url,
                               reason("the identity provider's API key holds a byte that cannot stand in a header")));
  }

  std::string body = "client_id=";
  append_form_encoded(body, client_id);
  body += "&client_secret=";
  append_form_encoded(body, client_secret);
  struct Wipe {
    std::string& s;
    ~Wipe() { signing::cleanse(s.data(), s.size()); }
  } wipe_body{body};

  std::string key_line = "X-Korvane-IdP-API-Key: " + api_key;
  struct WipeKey {
    std::string& s;
    ~WipeKey() { signing::cleanse(s.data(), s.size()); }
  } wipe_key{key_line};

  base::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {key_line.c_str(), "Accept: application/json", "Content-Type: application/x-www-form-urlencoded",
                     "Expect:"};
  request.body = body;
  request.connect_timeout = kConnectTimeout;
  request.timeout = kRequestTimeout;
  request.max_reply = kMaxReply;
  request.secrets = {client_secret, api_key};
  request.cancelled = [this] { return abandoned.load(); };

  auto response = http_.perform(request);
  if (!response) HttpError::raise(HttpError::exchange(response.error(), url));
  long status = response->status;
  if (status >= 400 && status <= 599) HttpError::raise(HttpError::status(static_cast<int>(status), url));

  std::string why;
  auto token = access_token_of(response->body, why);
  if (!token) HttpError::raise(HttpError(HttpError::Kind::Decode, url, reason(std::move(why))));
  store(std::move(*token));
}

OauthInterceptor::OauthInterceptor() : cell_(std::make_shared<Cell>()) {
  // The file is read here, once: whether the task runs and what it reads come from the same
  // open file, and calls made before the task starts already wait for it. Without the file
  // there is no task; a file that cannot be read (a FIFO, a folder, one far too large) makes
  // the task fail at once.
  auto config = oauth_interceptor::read_config("config.toml");
  if (!config && config.error() == std::errc::no_such_file_or_directory) return;
  cell_->task_pending = true;
  task_ = std::make_shared<Task>(cell_, std::move(config));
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
  if (!header_value_safe(*token)) {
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
