#include "r42/signing/secret.hpp"

#include <openssl/crypto.h>

namespace r42::signing {

void cleanse(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

void SecretBytes::wipe() noexcept {
  // The whole capacity may hold key bytes from before a shrink.
  cleanse(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

}  // namespace r42::signing
