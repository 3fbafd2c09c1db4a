// The one signer of a run behind a shared handle. Copies of a handle share the signer by
// reference counting (one atomic increment per copy); the signer is released with its last
// handle. The handle holds nothing else, and any number of threads may sign through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "r42/signing/signer.hpp"

namespace r42::signing {

class DynSignerWrapper final : public Signer {
 public:
  // `signer` must not be null.
  explicit DynSignerWrapper(std::shared_ptr<const DynSigner> signer);

  std::string sign(std::string_view msg) const override { return signer_->sign(msg); }
  std::string_view public_key() const override { return signer_->public_key(); }
  std::int32_t algorithm() const override { return signer_->algorithm(); }

  const std::shared_ptr<const DynSigner>& signer() const { return signer_; }

 private:
  std::shared_ptr<const DynSigner> signer_;
};

}  // namespace r42::signing
