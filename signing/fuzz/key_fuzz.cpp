// Fuzzes the readers of key documents. The first byte picks the reader: an Ed25519 or a P-256
// PKCS#8 document as DER bytes, or the base64 text of either kind as the profile file, the
// environment and `--key-file` hand it over. For every input:
// - a reader yields a key or throws SigningError, nothing else;
// - a key read signs, and its signature verifies under its own public key and algorithm;
// - a text is read exactly as the document it encodes: the key of either kind that the DER
//   readers make of the decoded bytes, with the same public key; text that is no base64 is
//   refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "r42/base/base64.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/signing/error.hpp"
#include "r42/signing/key_pair.hpp"
#include "r42/signing/p256.hpp"
#include "r42/signing/signer.hpp"

namespace {

using namespace r42::signing;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "key_fuzz: %s\n", what);
  std::abort();
}

// The key `read` makes, or nothing when it refuses.
template <typename Read>
auto attempt(Read&& read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const SigningError&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "key_fuzz: %s\n", e.what());
    broken("an error other than SigningError");
  }
}

void signs(const Signer& key) {
  static constexpr std::string_view kMessage = "a message to sign";
  std::string signature = key.sign(kMessage);
  if (!verify_signature(key.algorithm(), key.public_key(), kMessage, signature)) broken("a signature does not verify");
}

void from_text(std::string_view text, bool p256_only) {
  auto decoded = r42::base::base64::decode(text);
  std::optional<std::string> expected;  // the public key of the document's key
  if (decoded) {
    std::span<const std::uint8_t> document(*decoded);
    if (!p256_only) {
      if (auto ed = attempt([&] { return Ed25519::from_pkcs8(document); })) expected = std::string(ed->public_key());
    }
    if (!expected) {
      if (auto p = attempt([&] { return P256::from_pkcs8(document); })) expected = std::string(p->public_key());
    }
  }
  if (p256_only) {
    auto key = attempt([&] { return P256::from_str(text); });
    if (key.has_value() != expected.has_value() || (key && key->public_key() != *expected)) {
      broken("the text reader and the document reader disagree");
    }
    if (key) signs(*key);
    return;
  }
  auto key = attempt([&] { return KeyPair::from_str(text); });
  if (key.has_value() != expected.has_value() || (key && key->public_key() != *expected)) {
    broken("the text reader and the document readers disagree");
  }
  if (key) signs(*key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto key = attempt([&] { return Ed25519::from_pkcs8(bytes); })) signs(*key);
      break;
    case 1:
      if (auto key = attempt([&] { return P256::from_pkcs8(bytes); })) signs(*key);
      break;
    case 2: from_text(text, false); break;
    default: from_text(text, true); break;
  }
  return 0;
}
