#include "r42/signing/vault.hpp"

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
#include "r42/base/base64.hpp"
#include "r42/base/curl_loader.hpp"
#include "r42/base/http.hpp"
#include "r42/base/url.hpp"
#include "r42/signing/error.hpp"
#include "r42/signing/secret.hpp"

namespace r42::signing {

using base::debug::Node;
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

struct ClientSettings {
  std::string address;  // as given
  std::string base;     // the normalised address without a trailing "/"
  SecretBytes token_header;  // "X-Vault-Token: …" and a terminating NUL
  std::optional<std::string> namespace_;
  std::chrono::milliseconds timeout;
};

// The settings, or the description of what is wrong with them. The token never goes into a
// description.
tl::expected<ClientSettings, Node> build_settings(const VaultTransit::Settings& s) {
  auto invalid_url = [&] { return tl::unexpected(Node::atom("Invalid URL format: " + s.address)); };
  auto url = base::http::parse_url(s.address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() || url->has_query ||
      url->has_fragment) {
    return invalid_url();
  }
  std::string base = std::move(url->normalised);
  while (base.ends_with('/')) base.pop_back();

  if (!valid_header_value(s.token)) return tl::unexpected(Node::str("the token holds a control character"));
  if (s.namespace_ && !valid_header_value(*s.namespace_)) {
    return tl::unexpected(Node::str("the namespace holds a control character"));
  }
  if (s.timeout <= std::chrono::milliseconds::zero()) return tl::unexpected(Node::str("the timeout is not positive"));

  std::string line = header_line("X-Vault-Token", s.token);
  std::vector<std::uint8_t> token_header(line.begin(), line.end());
  token_header.push_back(0);
  cleanse(line.data(), line.size());
  return ClientSettings{s.address, std::move(base), SecretBytes(std::move(token_header)), s.namespace_, s.timeout};
}

}  // namespace

// Makes the HTTP calls through the shared request layer.
class VaultTransit::Client {
 public:
  explicit Client(ClientSettings settings) : settings_(std::move(settings)) {
    if (settings_.namespace_) namespace_header_ = header_line("X-Vault-Namespace", *settings_.namespace_);
  }

  // The `data` object of a GET reply.
  tl::expected<Json, ClientError> get(const std::string& path) const {
    return call(path, nullptr, false).and_then(data_of);
  }
  // The `data` object of the reply to a POST that changes nothing (a signature), so it may go
  // on a kept connection.
  tl::expected<Json, ClientError> post(const std::string& path, std::string_view body) const {
    return call(path, &body, false).and_then(data_of);
  }
  // A POST that writes (it reaches Vault at most once), whose reply is not read (it may well be
  // empty).
  tl::expected<void, ClientError> post_unread(const std::string& path, std::string_view body) const {
    return call(path, &body, true).map([](const std::string&) {});
  }

  Node debug() const {
    return Node::record("VaultClient",
                        {{"address", Node::str(settings_.address)},
                         {"token", Node::redacted()},
                         {"namespace", Node::optional(settings_.namespace_, [](const auto& n) { return Node::str(n); })}});
  }

 private:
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

  // One call: a GET without a body, else a POST of `body` as JSON. The reply body of a 2xx
  // answer, or why there is none.
  tl::expected<std::string, ClientError> call(const std::string& path, const std::string_view* body, bool writes) const {
    base::http::Request request;
    request.method = body ? "POST" : "GET";
    request.url = settings_.base + path;
    request.headers.push_back(reinterpret_cast<const char*>(settings_.token_header.data()));
    if (namespace_header_) request.headers.push_back(namespace_header_->c_str());
    request.headers.push_back("X-Vault-Request: true");
    if (body) {
      request.headers.push_back("Content-Type: application/json");
      request.headers.push_back("Expect:");  // no waiting for "100 Continue" before a larger body
      request.body = *body;
    }
    request.connect_timeout = kConnectTimeout;
    request.timeout = settings_.timeout;
    request.max_reply = kMaxReply;
    request.writes = writes;
    // A server that echoed the token must not put it into the log.
    request.secrets.push_back(token());

    auto response = http_.perform(request);
    if (!response) {
      const auto& e = response.error();
      if (e.kind == base::http::Error::Kind::TooLarge) return tl::unexpected(ClientError::reply("the reply is larger than 1 MiB"));
      return tl::unexpected(ClientError{ClientError::Kind::Transport, 0, e.code, e.message, {}});
    }
    if (response->status < 200 || response->status > 299) {
      ClientError e{ClientError::Kind::Api, response->status, 0, {}, {}};
      Json reply = Json::parse(response->body, nullptr, false);
      if (reply.is_object() && reply.contains("errors") && reply["errors"].is_array()) {
        for (const auto& item : reply["errors"]) {
          e.errors.push_back(base::http::redact(item.is_string() ? item.get<std::string>() : item.dump(), request.secrets));
        }
      }
      return tl::unexpected(std::move(e));
    }
    return std::move(response->body);
  }

  ClientSettings settings_;
  std::optional<std::string> namespace_header_;
  base::http::Client http_;
};

namespace {

// --- Key paths ------------------------------------------------------------------------------

bool plain_segment(std::string_view segment) { return !segment.empty() && segment != "." && segment != ".."; }

// The mount's segments, each encoded; "/" separates them. Nothing for an empty, "." or ".."
// segment, which would name another path than the one configured.
std::optional<std::string> encode_mount(std::string_view mount) {
  std::string out;
  while (true) {
    auto slash = mount.find('/');
    std::string_view segment = mount.substr(0, slash);
    if (!plain_segment(segment)) return std::nullopt;
    out += base::url::encode_path_segment(segment);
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
    auto decoded = base::base64::decode(text);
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

  // The URL is read by libcurl, so it must be there first.
  if (!base::curl::initialise()) {
    fail("VaultTransit::new: creating VaultClient",
         Node::str(base::curl::available() ? "libcurl cannot be initialised" : base::curl::load_error()));
  }
  auto settings = build_settings(s);
  if (!settings) fail("VaultTransit::new: building client settings", settings.error());
  client_ = std::make_unique<Client>(std::move(*settings));

  mount_ = s.mount.value_or(std::string(kDefaultMount));
  key_name_ = std::move(s.key_name);
  algorithm_ = s.algorithm.value_or(kAlgorithmEd25519);
  const char* type = key_type_of(algorithm_);
  if (!type) fail("VaultTransit::new: choosing key type", Node::tuple("UnsupportedAlgorithm", {Node::number(algorithm_)}));

  auto mount = encode_mount(mount_);
  if (!mount) fail("VaultTransit::new: building key path", Node::str("the mount has an empty, \".\" or \"..\" segment"));
  if (!plain_segment(key_name_)) fail("VaultTransit::new: building key path", Node::str("the key name is empty, \".\" or \"..\""));
  std::string name = base::url::encode_path_segment(key_name_);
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

  auto data = client_->post(sign_path_, R"({"input":")" + base::base64::encode(msg) + R"("})");
  if (!data) fail("VaultTransit::sign: signing payload", data.error().debug());
  auto signature = data->find("signature");
  if (signature == data->end() || !signature->is_string()) {
    fail("VaultTransit::sign: signing payload", ClientError::reply("the reply has no signature text").debug());
  }

  // Only a signature of the version whose public key goes with it is of use.
  std::string_view text = signature->get_ref<const std::string&>();
  std::string prefix = "vault:v" + std::to_string(key_version_) + ":";
  if (!text.starts_with(prefix)) {
    // A signature of another version that reads as one means the key was rotated while the run
    // went on: its signatures do not go with the public key that the run announced.
    auto end = text.find(':', 7);
    std::uint64_t now = text.starts_with("vault:v") && end != std::string_view::npos ? version_number(text.substr(7, end - 7)) : 0;
    if (now != 0 && now != key_version_) {
      log_warning("VaultTransit::sign", "the latest version of key " + base::debug::quote(key_name_) + " changed from " +
                                            std::to_string(key_version_) + " to " + std::to_string(now) +
                                            " during the run");
    }
    fail_unlogged();
  }
  auto decoded = base::base64::decode(text.substr(prefix.size()));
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
