/*
 * Serves a small part of Vault's transit HTTP interface for tests, over a loopback server: reading
 * a key, creating one, and signing with it. Keys are Ed25519 or ECDSA P-256 and are held in memory
 * through OpenSSL. Every request goes through State::handle under one mutex, which logs it and
 * checks the token and the optional namespace. A queued scripted reply for the exact method and
 * target then answers it; otherwise parse_route picks the operation. The test-side FakeVault
 * methods change the same state under the same mutex. Keys are found by mount and name, and their
 * versions count from 1.
 */
#include "r42/testing/fake_vault.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>

#include "loopback_server.hpp"

namespace r42::testing {
namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using KeyType = FakeVault::KeyType;

// --- OpenSSL --------------------------------------------------------------------------------

struct PkeyFree {
  // This deleter and the two after it let unique_ptr free OpenSSL objects on every exit path,
  // including the throws from crypto_failure.
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

[[noreturn]] void crypto_failure(const char* what) {
  throw std::runtime_error(std::string("fake vault: ") + what + " failed");
}

// Only two types exist, so any type other than ed25519 yields a P-256 key.
Pkey generate(KeyType type) {
  EVP_PKEY* key = type == KeyType::ed25519
                      ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) crypto_failure("key generation");
  return Pkey(key);
}

// The 32 raw bytes of an Ed25519 key, the uncompressed point of a P-256 key.
Bytes raw_public_key(EVP_PKEY* key) {
  // 65 bytes holds an uncompressed P-256 point (a 0x04 byte plus two 32-byte coordinates); resize
  // trims it to 32 for Ed25519.
  Bytes out(65);
  std::size_t len = out.size();
  bool ok = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519
                ? EVP_PKEY_get_raw_public_key(key, out.data(), &len) == 1
                : EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                                  out.data(), out.size(), &len) == 1;
  if (!ok) crypto_failure("reading a public key");
  out.resize(len);
  return out;
}

std::string pem_public_key(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) crypto_failure("writing a PEM key");
  char* data = nullptr;
  // The pointer is into the BIO's own buffer, so it is copied into the string before bio frees it.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// Ed25519 signs the message itself; ECDSA signs its SHA-256 digest and gives DER.
Bytes make_signature(EVP_PKEY* key, const Bytes& message) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // EVP_DigestSign with Ed25519 needs a null digest, because EdDSA hashes internally.
  const EVP_MD* md = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  std::size_t len = 0;
  // The first EVP_DigestSign call, with a null output, asks only for the largest signature size;
  // the resize after the second trims a DER ECDSA signature that came out shorter.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1) {
    crypto_failure("signing");
  }
  Bytes out(len);
  if (EVP_DigestSign(ctx.get(), out.data(), &len, message.data(), message.size()) != 1) {
    crypto_failure("signing");
  }
  out.resize(len);
  return out;
}

// --- Text forms ---------------------------------------------------------------------------

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const Bytes& in) {
  std::string out;
  // Each 3 input bytes become 4 characters, rounded up, so 4 bytes give 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // With a single byte 0x4D, n is 0x4D0000; the indices are 19 and 16, giving "T" and "Q", and
    // two '=' fill in for the missing bytes: "TQ==".
    std::uint32_t n = std::uint32_t{in[i]} << 16;
    if (i + 1 < in.size()) n |= std::uint32_t{in[i + 1]} << 8;
    if (i + 2 < in.size()) n |= in[i + 2];
    out += kBase64Alphabet[n >> 18 & 63];
    out += kBase64Alphabet[n >> 12 & 63];
    out += i + 1 < in.size() ? kBase64Alphabet[n >> 6 & 63] : '=';
    out += i + 2 < in.size() ? kBase64Alphabet[n & 63] : '=';
  }
  return out;
}

// Standard base64 with padding, nothing else: no white space, no missing or stray padding, no
// bits left over after the last byte. A fake that accepted less would hide a sloppy client.
std::optional<Bytes> base64_decode(std::string_view in) {
  // An empty input passes every check and decodes to no bytes.
  if (in.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < in.size() - pad; ++i) {
    // A count of 64 leaves the array's terminating NUL out of the search, so a NUL character is
    // rejected.
    const char* p = std::char_traits<char>::find(kBase64Alphabet, 64, in[i]);
    if (p == nullptr) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(p - kBase64Alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits must be zero: in "TQ==" the 4 bits left after byte 0x4D are 0, but "TR==" leaves
  // 1 and is rejected.
  if (acc != 0) return std::nullopt;
  return out;
}

std::optional<std::string> percent_decode(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // A '%' needs two hex digits after it, so "a%2Fb" gives "a/b" while "%2" and a trailing '%'
    // are rejected; '+' stays '+'.
    if (i + 2 >= in.size() || hex(in[i + 1]) < 0 || hex(in[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hex(in[i + 1]) << 4 | hex(in[i + 2]));
    i += 2;
  }
  return out;
}

// Gives UTC time with a nine-digit fraction of a second and a Z suffix.
std::string rfc3339_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()) %
               std::chrono::seconds(1);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(nanos.count()));
  return buf;
}

// --- Keys and routes ----------------------------------------------------------------------

struct KeyVersion {
  Pkey pkey;
  std::string creation_time;
};

struct Key {
  explicit Key(KeyType t) : type(t) {}

  KeyType type;
  bool exportable = false;
  bool allow_plaintext_backup = false;
  std::vector<KeyVersion> versions;  // version n is versions[n - 1]

  // The new version's number is the new count, so the first key created is version 1.
  void add_version() { versions.push_back({generate(type), rfc3339_now()}); }
  int latest() const { return static_cast<int>(versions.size()); }
};

const char* type_name(KeyType type) {
  return type == KeyType::ed25519 ? "ed25519" : "ecdsa-p256";
}

std::optional<KeyType> type_of(std::string_view name) {
  if (name == "ed25519") return KeyType::ed25519;
  if (name == "ecdsa-p256") return KeyType::ecdsa_p256;
  return std::nullopt;
}

// "/v1/<mount...>/<op>/<name>", each segment percent-decoded on its own.
struct Route {
  std::string mount;
  std::string op;
  std::string name;
};

// The query is dropped, and each segment is decoded after splitting, so "/v1/transit/keys/a%2Fb"
// gives mount "transit", op "keys", name "a/b". Empty segments, as from "//" or a trailing slash,
// are rejected.
std::optional<Route> parse_route(std::string_view target) {
  target = target.substr(0, target.find('?'));
  constexpr std::string_view kPrefix = "/v1/";
  if (!target.starts_with(kPrefix)) return std::nullopt;
  target.remove_prefix(kPrefix.size());
  std::vector<std::string> segments;
  while (true) {
    auto slash = target.find('/');
    auto segment = percent_decode(target.substr(0, slash));
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  if (segments.size() < 3) return std::nullopt;
  Route route;
  route.name = segments.back();
  route.op = segments[segments.size() - 2];
  // Everything before the last two segments is the mount, so "/v1/a/b/sign/k" has mount "a/b".
  for (std::size_t i = 0; i + 2 < segments.size(); ++i) {
    if (i > 0) route.mount += '/';
    route.mount += segments[i];
  }
  return route;
}

struct Script {
  // A Script answers `remaining` requests with the same status and body before the next one in its
  // queue takes over.
  int status;
  std::string body;
  int remaining;
};

using KeyId = std::pair<std::string, std::string>;  // mount, name

// The token and the ways a server that repeats it might spell it (see echo_refused_token).
std::vector<std::string> spellings(const std::string& token) {
  // `keep` says which bytes stay as they are; the space is always written as `space`.
  auto encode = [&token](auto keep, const char* hex, const char* space) {
    std::string out;
    for (unsigned char c : token) {
      if (c == ' ') {
        out += space;
      } else if (keep(c)) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  auto unreserved = [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '*' || c == '-' || c == '.' || c == '_';
  };
  constexpr const char* kLower = "0123456789abcdef";
  constexpr const char* kUpper = "0123456789ABCDEF";
  // With the token "a b+/", the four encodings are "a+b%2b%2f", "a%20b%2B%2F", "a+b%2B/" and
  // "a%20b+%2f"; a space is replaced before keep is asked.
  return {token,
          encode(unreserved, kLower, "+"),
          encode(unreserved, kUpper, "%20"),
          encode([](unsigned char c) { return c != '+'; }, kUpper, "+"),
          encode([](unsigned char c) { return c != '/'; }, kLower, "%20")};
}

}  // namespace

// --- The server ---------------------------------------------------------------------------

struct FakeVault::State {
  // A null tls gives a plain HTTP server.
  explicit State(const TlsIdentity* tls) : server("fake vault", tls) {}

  mutable std::mutex mutex;  // guards everything below
  std::string token;
  std::optional<std::string> expected_namespace;
  bool echo_refused_token = false;
  std::map<KeyId, Key> keys;
  // Queues of scripted replies, keyed by method and the raw target, query included.
  std::map<std::pair<std::string, std::string>, std::deque<Script>> scripts;
  std::vector<VaultRequest> log;
  // Counts successful replies only; reply() takes it to number each request_id.
  std::uint64_t served = 0;

  // Last, so that the server stops before the state it serves goes.
  detail::LoopbackServer server;

  // Throws logic_error rather than sending an HTTP error, because only the test-side methods use
  // it, and there a missing key is a mistake in the test.
  Key& key(const std::string& mount, const std::string& name) {
    auto it = keys.find({mount, name});
    if (it == keys.end()) throw std::logic_error("fake vault: no key " + mount + "/" + name);
    return it->second;
  }

  void handle(const httplib::Request& req, httplib::Response& res);
  void reply(httplib::Response& res, const Json& data);
  void read_key(const Route& route, httplib::Response& res);
  void create_key(const Route& route, const std::string& body, httplib::Response& res);
  void sign(const Route& route, const std::string& body, httplib::Response& res);
};

namespace {

void send_text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Key names come from percent-decoded paths and need not be UTF-8.
void send_json(httplib::Response& res, int status, const Json& body) {
  // The replace handler puts a replacement character where bytes are not valid UTF-8, instead of
  // letting dump throw.
  send_text(res, status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void send_errors(httplib::Response& res, int status, const std::vector<std::string>& errors) {
  send_json(res, status, {{"errors", errors}});
}

}  // namespace

void FakeVault::State::handle(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex);

  // Requests are logged before the check, so refused ones show in requests() too.
  VaultRequest& record = log.emplace_back();
  record.method = req.method;
  record.path = req.target;
  record.body = req.body;
  record.headers = detail::sent_headers(req);

  // Exactly one token header is required, so a request repeating the header is refused even if one
  // copy matches.
  bool authorised = req.get_header_value_count("X-Vault-Token") == 1 &&
                    req.get_header_value("X-Vault-Token") == token;
  if (expected_namespace) {
    authorised = authorised && req.get_header_value_count("X-Vault-Namespace") == 1 &&
                 req.get_header_value("X-Vault-Namespace") == *expected_namespace;
  }
  if (!authorised) {
    std::vector<std::string> errors = {"permission denied"};
    if (echo_refused_token) {
      for (const auto& spelling : spellings(req.get_header_value("X-Vault-Token"))) errors.push_back("bad token " + spelling);
    }
    return send_errors(res, 403, errors);
  }

  // Scripted replies come after the authorisation check but before routing, and match only when
  // the method and the whole target agree exactly.
  auto script = scripts.find({req.method, req.target});
  if (script != scripts.end()) {
    Script& next = script->second.front();
    send_text(res, next.status, next.body);
    if (--next.remaining <= 0) script->second.pop_front();
    // An emptied queue is erased, so later requests to that target go to the normal routes again.
    if (script->second.empty()) scripts.erase(script);
    return;
  }

  auto route = parse_route(req.target);
  if (!route) return send_errors(res, 404, {"unsupported path"});
  if (route->op == "keys" && req.method == "GET") return read_key(*route, res);
  if (route->op == "keys" && req.method == "POST") return create_key(*route, req.body, res);
  if (route->op == "sign" && req.method == "POST") return sign(*route, req.body, res);
  // A known operation with another method gets 405; an unknown operation gets 404.
  if (route->op == "keys" || route->op == "sign") {
    return send_errors(res, 405, {"unsupported operation"});
  }
  send_errors(res, 404, {"unsupported path"});
}

// Successful replies carry the envelope of every Vault response around `data`.
void FakeVault::State::reply(httplib::Response& res, const Json& data) {
  // The counter fills the last 12 digits, so the first reply's id is
  // "00000000-0000-4000-8000-000000000001".
  char request_id[40];
  std::snprintf(request_id, sizeof request_id, "00000000-0000-4000-8000-%012llu",
                static_cast<unsigned long long>(++served));
  Json body = {{"request_id", request_id}, {"lease_id", ""},   {"renewable", false},
               {"lease_duration", 0},      {"data", data},     {"wrap_info", nullptr},
               {"warnings", nullptr},      {"auth", nullptr}};
  send_json(res, 200, body);
}

void FakeVault::State::read_key(const Route& route, httplib::Response& res) {
  auto it = keys.find({route.mount, route.name});
  if (it == keys.end()) return send_errors(res, 404, {});
  const Key& key = it->second;

  // Vault gives an Ed25519 public key as base64 of its 32 bytes and a P-256 one as PEM.
  Json versions = Json::object();
  // Versions are keyed by their decimal number as a string: "1", "2" and so on.
  for (int v = 1; v <= key.latest(); ++v) {
    const KeyVersion& version = key.versions[v - 1];
    std::string public_key = key.type == KeyType::ed25519
                                 ? base64_encode(raw_public_key(version.pkey.get()))
                                 : pem_public_key(version.pkey.get());
    versions[std::to_string(v)] = {
        {"creation_time", version.creation_time},
        {"name", key.type == KeyType::ed25519 ? "ed25519" : "P-256"},
        {"public_key", public_key},
    };
  }
  reply(res,
        {{"allow_plaintext_backup", key.allow_plaintext_backup},
         {"auto_rotate_period", 0},
         {"deletion_allowed", false},
         {"derived", false},
         {"exportable", key.exportable},
         {"imported_key", false},
         {"keys", versions},
         {"latest_version", key.latest()},
         {"min_available_version", 0},
         {"min_decryption_version", 1},
         {"min_encryption_version", 0},
         {"name", route.name},
         {"supports_decryption", false},
         {"supports_derivation", key.type == KeyType::ed25519},
         {"supports_encryption", false},
         {"supports_signing", true},
         {"type", type_name(key.type)}});
}

void FakeVault::State::create_key(const Route& route, const std::string& body,
                                  httplib::Response& res) {
  // An empty body counts as {}; with exceptions off, bad JSON parses to a discarded value, which
  // is not an object.
  Json request = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
  if (!request.is_object()) return send_errors(res, 400, {"failed to parse JSON input"});
  for (const char* flag : {"convergent_encryption", "exportable", "allow_plaintext_backup",
                           "derived"}) {
    if (request.contains(flag) && !request[flag].is_boolean()) {
      return send_errors(res, 400, {std::string(flag) + " must be a boolean"});
    }
  }
  // Only signing keys live here, and neither derivation nor convergence applies to them.
  for (const char* flag : {"convergent_encryption", "derived"}) {
    if (request.value(flag, false)) {
      return send_errors(res, 400, {std::string(flag) + " is not supported for signing keys"});
    }
  }
  // The default type is not one of the two supported, so leaving type out gives 400, as does a
  // type that is not a string.
  Json type_value = request.value("type", Json("aes256-gcm96"));
  std::optional<KeyType> type =
      type_value.is_string() ? type_of(type_value.get<std::string>()) : std::nullopt;
  if (!type) return send_errors(res, 400, {"unsupported key type " + type_value.dump()});

  // Creating a key that exists changes nothing, as with a real server.
  auto [it, created] = keys.try_emplace({route.mount, route.name}, Key{*type});
  if (created) {
    it->second.exportable = request.value("exportable", false);
    it->second.allow_plaintext_backup = request.value("allow_plaintext_backup", false);
    it->second.add_version();
  }
  res.status = 204;
}

void FakeVault::State::sign(const Route& route, const std::string& body,
                            httplib::Response& res) {
  auto it = keys.find({route.mount, route.name});
  if (it == keys.end()) return send_errors(res, 404, {"signing key not found"});
  const Key& key = it->second;

  // An empty body fails to parse here and gets 400.
  Json request = Json::parse(body, nullptr, false);
  if (!request.is_object()) return send_errors(res, 400, {"failed to parse JSON input"});
  // Hash, marshaling and the like would change the signature; the client must leave them to
  // the key's defaults, so any of them here is an error rather than silently ignored.
  for (const auto& [name, value] : request.items()) {
    if (name != "input" && name != "key_version") {
      return send_errors(res, 400, {"unsupported parameter \"" + name + "\""});
    }
  }
  if (!request.contains("input") || !request["input"].is_string()) {
    return send_errors(res, 400, {"missing input to process"});
  }
  auto input = base64_decode(request["input"].get<std::string>());
  if (!input) return send_errors(res, 400, {"unable to decode input as base64"});

  int version = key.latest();
  if (request.contains("key_version")) {
    const Json& requested = request["key_version"];
    // A fractional version such as 2.0 is not an integer and is rejected.
    if (!requested.is_number_integer() || requested.get<long long>() < 0) {
      return send_errors(res, 400, {"invalid key version"});
    }
    if (requested.get<long long>() > key.latest()) {
      return send_errors(res, 400,
                         {"requested version for signing is higher than the latest key version"});
    }
    // Absent or 0 means latest: with latest 3, key_version 2 signs with versions[1] and gives
    // "vault:v2:…", while 4 is rejected. The bound check above keeps get<int> in range.
    if (requested.get<long long>() != 0) version = requested.get<int>();
  }

  Bytes signature = make_signature(key.versions[version - 1].pkey.get(), *input);
  reply(res,
        {{"key_version", version},
         {"signature", "vault:v" + std::to_string(version) + ":" + base64_encode(signature)}});
}

// --- Public members -----------------------------------------------------------------------

FakeVault::FakeVault(std::string token) : state_(std::make_unique<State>(nullptr)) { start(std::move(token)); }

FakeVault::FakeVault(std::string token, const TlsIdentity& tls) : state_(std::make_unique<State>(&tls)) {
  start(std::move(token));
}

void FakeVault::start(std::string token) {
  State& s = *state_;
  s.token = std::move(token);
  httplib::Server& server = s.server.server();

  // One handler for every method and path, so that every request is recorded and checked the
  // same way. The pattern also matches paths that decode to line breaks.
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  // "[\\s\\S]*" matches any character, including line breaks, which ".*" would not.
  const std::string any = "[\\s\\S]*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);
  s.server.start();
}

FakeVault::~FakeVault() = default;

int FakeVault::port() const { return state_->server.port(); }

std::string FakeVault::address() const { return state_->server.address(); }

void FakeVault::expect_namespace(std::optional<std::string> name) {
  std::lock_guard lock(state_->mutex);
  state_->expected_namespace = std::move(name);
}

void FakeVault::echo_refused_token(bool echo) {
  std::lock_guard lock(state_->mutex);
  state_->echo_refused_token = echo;
}

void FakeVault::add_key(const std::string& name, KeyType type, const std::string& mount) {
  std::lock_guard lock(state_->mutex);
  auto [it, created] = state_->keys.try_emplace({mount, name}, Key{type});
  // Unlike a create request over HTTP, adding a key that exists is treated as a mistake in the
  // test.
  if (!created) throw std::logic_error("fake vault: key " + mount + "/" + name + " exists");
  it->second.add_version();
}

int FakeVault::rotate(const std::string& name, const std::string& mount) {
  std::lock_guard lock(state_->mutex);
  Key& key = state_->key(mount, name);
  // Returns the new version number: right after add_key, the first rotate gives 2.
  key.add_version();
  return key.latest();
}

bool FakeVault::has_key(const std::string& name, const std::string& mount) const {
  std::lock_guard lock(state_->mutex);
  return state_->keys.contains({mount, name});
}

FakeVault::KeyType FakeVault::key_type(const std::string& name, const std::string& mount) const {
  std::lock_guard lock(state_->mutex);
  return state_->key(mount, name).type;
}

std::vector<std::uint8_t> FakeVault::public_key(const std::string& name, int version,
                                                const std::string& mount) const {
  std::lock_guard lock(state_->mutex);
  const Key& key = state_->key(mount, name);
  // Version 0 means latest. The raw bytes are returned for both types, even though read_key sends
  // P-256 keys as PEM.
  if (version == 0) version = key.latest();
  if (version < 1 || version > key.latest()) {
    throw std::logic_error("fake vault: key " + mount + "/" + name + " has no version " +
                           std::to_string(version));
  }
  return raw_public_key(key.versions[version - 1].pkey.get());
}

void FakeVault::respond_next(const std::string& method, const std::string& path, int status,
                             std::string body, int count) {
  // A count below 1 adds nothing. Each call appends to the queue, so two calls with counts 2 and 1
  // answer the next three matching requests in that order.
  if (count < 1) return;
  std::lock_guard lock(state_->mutex);
  state_->scripts[{method, path}].push_back({status, std::move(body), count});
}

std::vector<VaultRequest> FakeVault::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy made under the lock, so the caller may read it while the server keeps logging.
  return state_->log;
}

void FakeVault::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

}  // namespace r42::testing
