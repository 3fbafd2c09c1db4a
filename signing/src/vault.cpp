#include "r42/signing/vault.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "keys.hpp"
#include "log.hpp"
#include "ossl.hpp"
#include "r42/protos/base64.hpp"
#include "r42/signing/error.hpp"
#include "r42/signing/secret.hpp"

namespace r42::signing {

using protos::debug::Node;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kDefaultMount = "transit";
// Replies of the transit engine are a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxReply = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);

// Logs "<step>: <cause>" and throws Internal.
[[noreturn]] void fail(std::string_view step, const Node& cause) {
  log_failure(step, cause);
  SigningError::raise(SigningError::internal());
}

// Failures that the log does not record.
[[noreturn]] void fail_unlogged() { SigningError::raise(SigningError::internal()); }

// "[1, 2, 3]", the debug form of bytes, written straight out: payloads can be large.
std::string byte_list(std::string_view bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 5 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
  return out;
}

// --- The Vault client -----------------------------------------------------------------------

// Why a call to Vault failed.
struct ClientError {
  enum class Kind { Transport, Api, Reply };
  Kind kind;
  long status = 0;                  // Api: the HTTP status
  int code = 0;                     // Transport: the curl error code
  std::string message;              // Transport, Reply
  std::vector<std::string> errors;  // Api: the server's "errors"

  static ClientError reply(std::string message) { return {Kind::Reply, 0, 0, std::move(message), {}}; }

  bool not_found() const { return kind == Kind::Api && status == 404; }

  // Transport { code: 7, message: "…" }, Api { status: 403, errors: ["permission denied"] },
  // InvalidReply("…")
  Node debug() const {
    switch (kind) {
      case Kind::Transport:
        return Node::record("Transport", {{"code", Node::number(code)}, {"message", Node::str(message)}});
      case Kind::Api: {
        std::vector<Node> items;
        for (const auto& e : errors) items.push_back(Node::str(e));
        return Node::record("Api", {{"status", Node::number(static_cast<std::int64_t>(status))},
                                    {"errors", Node::list(std::move(items))}});
      }
      case Kind::Reply: break;
    }
    return Node::tuple("InvalidReply", {Node::str(message)});
  }
};

// A header value must not end the header early or start another one.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// "Name: value"; an empty value takes curl's "Name;" form, which sends the header empty
// instead of dropping it.
std::string header_line(std::string_view name, std::string_view value) {
  return value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value);
}

// A trust-store location: the one the environment variable names (OpenSSL's own rule), else
// OpenSSL's default when it exists. A named location that is missing makes TLS fail rather than
// quietly falling back.
std::optional<std::string> trust_location(const char* variable, const char* fallback) {
  if (const char* named = std::getenv(variable); named && *named) return std::string(named);
  struct stat st {};
  if (fallback && ::stat(fallback, &st) == 0) return std::string(fallback);
  return std::nullopt;
}

struct ClientSettings {
  std::string address;  // as given
  std::string base;     // the normalised address without a trailing "/"
  SecretBytes token_header;  // "X-Vault-Token: …" and a terminating NUL
  std::optional<std::string> namespace_;
  std::chrono::milliseconds timeout;
};

using UrlHandle = std::unique_ptr<CURLU, ossl::Deleter<curl_url_cleanup>>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The settings, or the description of what is wrong with them. The token never goes into a
// description.
tl::expected<ClientSettings, Node> build_settings(const VaultTransit::Settings& s) {
  auto invalid_url = [&] { return tl::unexpected(Node::atom("Invalid URL format: " + s.address)); };
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, s.address.c_str(), 0) != CURLUE_OK) return invalid_url();
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty() ||
      url_part(url.get(), CURLUPART_QUERY) || url_part(url.get(), CURLUPART_FRAGMENT)) {
    return invalid_url();
  }
  auto base = url_part(url.get(), CURLUPART_URL);
  if (!base) return invalid_url();
  while (base->ends_with('/')) base->pop_back();

  if (!valid_header_value(s.token)) return tl::unexpected(Node::str("the token holds a control character"));
  if (s.namespace_ && !valid_header_value(*s.namespace_)) {
    return tl::unexpected(Node::str("the namespace holds a control character"));
  }
  if (s.timeout <= std::chrono::milliseconds::zero()) return tl::unexpected(Node::str("the timeout is not positive"));

  std::string line = header_line("X-Vault-Token", s.token);
  std::vector<std::uint8_t> token_header(line.begin(), line.end());
  token_header.push_back(0);
  cleanse(line.data(), line.size());
  return ClientSettings{s.address, std::move(*base), SecretBytes(std::move(token_header)), s.namespace_, s.timeout};
}

}  // namespace

// Makes the HTTP calls. Easy handles are kept for reuse (with their connections) and handed to
// one call at a time, so that calls from several threads run side by side.
class VaultTransit::Client {
 public:
  explicit Client(ClientSettings settings)
      : settings_(std::move(settings)),
        ca_file_(trust_location(X509_get_default_cert_file_env(), X509_get_default_cert_file())),
        ca_dir_(trust_location(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())) {
    if (settings_.namespace_) namespace_header_ = header_line("X-Vault-Namespace", *settings_.namespace_);
  }

  ~Client() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  // Sets up libcurl once per process; false when it cannot be.
  static bool initialise() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
  }

  // The `data` object of a GET reply.
  tl::expected<Json, ClientError> get(const std::string& path) const {
    return call(path, nullptr).and_then(data_of);
  }
  // The `data` object of a POST reply.
  tl::expected<Json, ClientError> post(const std::string& path, std::string_view body) const {
    return call(path, &body).and_then(data_of);
  }
  // A POST whose reply is not read (it may well be empty).
  tl::expected<void, ClientError> post_unread(const std::string& path, std::string_view body) const {
    return call(path, &body).map([](const std::string&) {});
  }

  Node debug() const {
    return Node::record("VaultClient",
                        {{"address", Node::str(settings_.address)},
                         {"token", Node::redacted()},
                         {"namespace", Node::optional(settings_.namespace_, [](const auto& n) { return Node::str(n); })}});
  }

 private:
  struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  using Easy = std::unique_ptr<CURL, EasyFree>;
  static constexpr std::size_t kMaxIdle = 16;

  struct Sink {
    std::string data;
    bool overflow = false;
  };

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

  static tl::expected<Json, ClientError> data_of(const std::string& body) {
    Json reply = Json::parse(body, nullptr, false);
    if (!reply.is_object()) return tl::unexpected(ClientError::reply("the reply is not a JSON object"));
    auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) return tl::unexpected(ClientError::reply("the reply has no data object"));
    return std::move(*data);
  }

  std::string_view token() const {
    std::string_view line(reinterpret_cast<const char*>(settings_.token_header.data()), settings_.token_header.size() - 1);
    auto colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
  }

  // Text from the server or the transport goes to the log; a server that echoed the token must
  // not put it there.
  std::string redacted(std::string text) const {
    std::string_view secret = token();
    if (secret.empty()) return text;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "<redacted>");
      at += 10;
    }
    return text;
  }

  Easy take() const {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Easy h(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return Easy(curl_easy_init());
  }

  // Keeps the handle (and its open connection) for the next call. Reset first: its options
  // point at memory of the call that is over.
  void give_back(Easy h) const {
    curl_easy_reset(h.get());
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(h.release());
  }

  // One call: a GET without a body, else a POST of `body` as JSON. The reply body of a 2xx
  // answer, or why there is none.
  tl::expected<std::string, ClientError> call(const std::string& path, const std::string_view* body) const {
    Easy easy = take();
    if (!easy) return tl::unexpected(ClientError{ClientError::Kind::Transport, 0, CURLE_FAILED_INIT, "cannot create a handle", {}});
    CURL* h = easy.get();

    // The header list is built in place, so that the token is not copied into memory that
    // would be freed without being wiped.
    std::array<curl_slist, 5> nodes{};
    std::size_t count = 0;
    auto add = [&](const char* line) {
      nodes[count].data = const_cast<char*>(line);
      if (count > 0) nodes[count - 1].next = &nodes[count];
      ++count;
    };
    add(reinterpret_cast<const char*>(settings_.token_header.data()));
    if (namespace_header_) add(namespace_header_->c_str());
    add("X-Vault-Request: true");
    if (body) {
      add("Content-Type: application/json");
      add("Expect:");  // no waiting for "100 Continue" before a larger body
    }

    std::string url = settings_.base + path;
    Sink sink;
    char error[CURL_ERROR_SIZE] = "";
    auto timeout = settings_.timeout.count();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<std::int64_t>(timeout, kConnectTimeout.count())));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Null drops libcurl's built-in bundle: the roots are OpenSSL's, as the environment says.
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_ ? ca_file_->c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, ca_dir_ ? ca_dir_->c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, &nodes[0]);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Client::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    give_back(std::move(easy));

    if (sink.overflow) return tl::unexpected(ClientError::reply("the reply is larger than 1 MiB"));
    if (rc != CURLE_OK) {
      std::string message = error[0] != '\0' ? error : curl_easy_strerror(rc);
      return tl::unexpected(ClientError{ClientError::Kind::Transport, 0, static_cast<int>(rc), redacted(std::move(message)), {}});
    }
    if (status < 200 || status > 299) {
      ClientError e{ClientError::Kind::Api, status, 0, {}, {}};
      Json reply = Json::parse(sink.data, nullptr, false);
      if (reply.is_object() && reply.contains("errors") && reply["errors"].is_array()) {
        for (const auto& item : reply["errors"]) {
          e.errors.push_back(redacted(item.is_string() ? item.get<std::string>() : item.dump()));
        }
      }
      return tl::unexpected(std::move(e));
    }
    return std::move(sink.data);
  }

  ClientSettings settings_;
  std::optional<std::string> namespace_header_;
  std::optional<std::string> ca_file_;
  std::optional<std::string> ca_dir_;
  mutable std::mutex mutex_;
  mutable std::vector<CURL*> idle_;
};

namespace {

// --- Key paths ------------------------------------------------------------------------------

// Percent-encodes everything but the unreserved characters of RFC 3986, so that the text stays
// one path segment.
std::string encode_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool plain_segment(std::string_view segment) { return !segment.empty() && segment != "." && segment != ".."; }

// The mount's segments, each encoded; "/" separates them. Nothing for an empty, "." or ".."
// segment, which would name another path than the one configured.
std::optional<std::string> encode_mount(std::string_view mount) {
  std::string out;
  while (true) {
    auto slash = mount.find('/');
    std::string_view segment = mount.substr(0, slash);
    if (!plain_segment(segment)) return std::nullopt;
    out += encode_segment(segment);
    if (slash == std::string_view::npos) return out;
    out += '/';
    mount.remove_prefix(slash + 1);
  }
}

// --- Keys -----------------------------------------------------------------------------------

const char* key_type_of(std::int32_t algorithm) {
  switch (algorithm) {
    case kAlgorithmEd25519: return "ed25519";
    case kAlgorithmP256Sha256Asn1: return "ecdsa-p256";
    default: return nullptr;
  }
}

// Vault numbers key versions in decimal text. One that does not read as an unsigned 64-bit
// number (an optional "+" allowed) counts as 0.
std::uint64_t version_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  return text.empty() || ec != std::errc() || ptr != end ? 0 : n;
}

using BioHandle = std::unique_ptr<BIO, ossl::Deleter<BIO_free>>;

// The uncompressed point of a P-256 key given as one PEM SubjectPublicKeyInfo block.
std::optional<std::string> p256_point_from_pem(std::string_view pem) {
  struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }  // leave no failure behind for the TLS code to find
  } clear;
  if (!pem.starts_with("-----BEGIN PUBLIC KEY-----")) return std::nullopt;
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  ossl::Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return std::nullopt;
  char c;
  while (BIO_read(bio.get(), &c, 1) == 1) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') return std::nullopt;
  }
  char group[32] = "";
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1 ||
      std::string_view(group) != "prime256v1" ||
      EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed") != 1) {
    return std::nullopt;
  }
  std::string point(65, '\0');
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      reinterpret_cast<unsigned char*>(point.data()), point.size(), &len) != 1) {
    return std::nullopt;
  }
  point.resize(len);
  return point;
}

struct VersionedKey {
  std::uint64_t version;
  std::string public_key;
};

// The public key of the highest version in the `keys` member of a key-read reply: a map from
// version to an entry with `public_key`. Ed25519 keys come as base64 of the 32 bytes; P-256
// keys as PEM or as base64 of the 65-byte point.
VersionedKey extract_public_key(const Json& keys, std::int32_t algorithm) {
  constexpr std::string_view kStep = "extract_public_key";
  auto is_entry = [](const Json& e) { return e.is_object() && e.contains("public_key") && e["public_key"].is_string(); };
  if (!keys.is_object() || !std::all_of(keys.begin(), keys.end(), is_entry)) {
    fail(kStep, Node::str("unexpected key data type"));
  }
  if (keys.empty()) fail(kStep, Node::str("missing keys"));

  // Among equal numbers the last one met wins.
  auto best = keys.begin();
  std::uint64_t best_version = version_number(best.key());
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (std::uint64_t v = version_number(it.key()); v >= best_version) {
      best = it;
      best_version = v;
    }
  }

  const auto& text = (*best)["public_key"].get_ref<const std::string&>();
  std::string key;
  if (algorithm == kAlgorithmP256Sha256Asn1 && text.starts_with("-----BEGIN")) {
    auto point = p256_point_from_pem(text);
    if (!point) fail_unlogged();
    key = std::move(*point);
  } else {
    auto decoded = base64::decode(text);
    if (!decoded) fail_unlogged();
    key = keys::to_string(*decoded);
  }
  bool fits = algorithm == kAlgorithmEd25519 ? key.size() == 32 : key.size() == 65 && key[0] == '\x04';
  if (!fits) fail(kStep, Node::str("the public key does not fit the key type"));
  return {best_version, std::move(key)};
}

}  // namespace

VaultTransit::VaultTransit(Settings s) {
  struct Wipe {
    std::string& token;
    ~Wipe() { cleanse(token.data(), token.size()); }
  } wipe{s.token};

  auto settings = build_settings(s);
  if (!settings) fail("VaultTransit::new: building client settings", settings.error());
  if (!Client::initialise()) fail("VaultTransit::new: creating VaultClient", Node::str("libcurl cannot be initialised"));
  client_ = std::make_unique<Client>(std::move(*settings));

  mount_ = s.mount.value_or(std::string(kDefaultMount));
  key_name_ = std::move(s.key_name);
  algorithm_ = s.algorithm.value_or(kAlgorithmEd25519);
  const char* type = key_type_of(algorithm_);
  if (!type) fail("VaultTransit::new: choosing key type", Node::tuple("UnsupportedAlgorithm", {Node::number(algorithm_)}));

  auto mount = encode_mount(mount_);
  if (!mount) fail("VaultTransit::new: building key path", Node::str("the mount has an empty, \".\" or \"..\" segment"));
  if (!plain_segment(key_name_)) fail("VaultTransit::new: building key path", Node::str("the key name is empty, \".\" or \"..\""));
  std::string name = encode_segment(key_name_);
  const std::string keys_path = "/v1/" + *mount + "/keys/" + name;
  sign_path_ = "/v1/" + *mount + "/sign/" + name;

  // Only a key that does not exist is created: a refused token or a server fault must not
  // lead to a new signing identity.
  auto data = client_->get(keys_path);
  if (!data) {
    if (!data.error().not_found()) fail("VaultTransit::new: reading key", data.error().debug());
    std::string body = std::string(R"({"convergent_encryption":false,"exportable":false,)") +
                       R"("allow_plaintext_backup":false,"type":")" + type + R"("})";
    if (auto created = client_->post_unread(keys_path, body); !created) {
      fail("VaultTransit::new: creating key", created.error().debug());
    }
    data = client_->get(keys_path);
    if (!data) fail("VaultTransit::new: reading key after creation", data.error().debug());
  }

  auto found = data->find("type");
  if (found == data->end() || !found->is_string() || found->get_ref<const std::string&>() != type) {
    Node found_node = found == data->end() ? Node::none() : Node::some(Node::str(found->is_string() ? found->get<std::string>() : found->dump()));
    fail("VaultTransit::new: checking key type",
         Node::record("KeyTypeMismatch", {{"expected", Node::str(type)}, {"found", std::move(found_node)}}));
  }
  auto keys = data->find("keys");
  auto key = extract_public_key(keys == data->end() ? Json() : *keys, algorithm_);
  key_version_ = key.version;
  public_key_ = std::move(key.public_key);
}

VaultTransit::~VaultTransit() = default;

std::string VaultTransit::sign(std::string_view msg) const {
  static const std::string kTarget = "r42_signing::vault";
  auto log = target_logger(kTarget);
  if (log->should_log(spdlog::level::debug)) log->debug("VaultTransit::sign: signing payload: {}", byte_list(msg));

  auto data = client_->post(sign_path_, R"({"input":")" + base64::encode(msg) + R"("})");
  if (!data) fail("VaultTransit::sign: signing payload", data.error().debug());
  auto signature = data->find("signature");
  if (signature == data->end() || !signature->is_string()) {
    fail("VaultTransit::sign: signing payload", ClientError::reply("the reply has no signature text").debug());
  }

  // Only a signature of the version whose public key goes with it is of use.
  std::string_view text = signature->get_ref<const std::string&>();
  std::string prefix = "vault:v" + std::to_string(key_version_) + ":";
  if (!text.starts_with(prefix)) fail_unlogged();
  auto decoded = base64::decode(text.substr(prefix.size()));
  if (!decoded) fail("VaultTransit::sign: decoding signature", Node::atom(decoded.error().message()));
  if (decoded->empty()) fail("VaultTransit::sign: decoding signature", Node::str("empty signature"));

  std::string out = keys::to_string(*decoded);
  if (log->should_log(spdlog::level::debug)) log->debug("VaultTransit::sign: decoded signature: {}", byte_list(out));
  return out;
}

Node VaultTransit::debug() const {
  return Node::record("VaultTransit", {{"client", client_->debug()},
                                       {"key_name", Node::str(key_name_)},
                                       {"mount", Node::str(mount_)},
                                       {"key_version", Node::number(key_version_)},
                                       {"public_key", Node::bytes(public_key_)},
                                       {"algorithm", Node::number(algorithm_)}});
}

}  // namespace r42::signing
