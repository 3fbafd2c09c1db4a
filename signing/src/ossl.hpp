// Owning handles for the OpenSSL objects the key code uses.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

namespace r42::signing::ossl {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using SecretBignum = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using EcGroup = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using EcPoint = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;

// A key shared by copies of one immutable key pair.
inline std::shared_ptr<EVP_PKEY> share(Pkey key) { return {key.release(), EVP_PKEY_free}; }

// Signs with one key, keeping its signing context from one signature to the next: setting a
// context up for a key looks its algorithm up among OpenSSL's providers, which costs a tenth or
// more of a short Ed25519 signature, while a context that signed already is set up again for the
// same key without that look-up. Copies of a key pair share it; a thread that finds it in use by
// another signs with a context of its own.
class SignContext {
 public:
  // Signs with `key`, hashing with `md` (none: the algorithm's own).
  SignContext(std::shared_ptr<EVP_PKEY> key, const EVP_MD* md) : key_(std::move(key)), md_(md) {}

  // Signs `msg`: writes at most *len bytes to `sig` and sets *len to the signature's length.
  // Whether it signed.
  bool sign(std::string_view msg, unsigned char* sig, std::size_t* len) {
    const std::size_t room = *len;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && kept_) {
      const bool again = EVP_DigestSignInit(kept_.get(), nullptr, nullptr, nullptr, nullptr) == 1;
      if (again && once(kept_.get(), msg, sig, len)) return true;
      kept_.reset();
      *len = room;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md_, nullptr, key_.get()) != 1 ||
        !once(ctx.get(), msg, sig, len)) {
      return false;
    }
    if (lock.owns_lock()) kept_ = std::move(ctx);
    return true;
  }

 private:
  static bool once(EVP_MD_CTX* ctx, std::string_view msg, unsigned char* sig, std::size_t* len) {
    return EVP_DigestSign(ctx, sig, len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  }

  const std::shared_ptr<EVP_PKEY> key_;
  const EVP_MD* const md_;
  std::mutex mutex_;
  MdCtx kept_;  // set up for the key; signs again once set up anew without a key
};

}  // namespace r42::signing::ossl
