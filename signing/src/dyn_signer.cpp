/*
 * Holds a shared DynSigner and panics at construction when it is given a null one.
 */
#include "r42/signing/dyn_signer.hpp"

#include "r42/base/panic.hpp"

namespace r42::signing {

DynSignerWrapper::DynSignerWrapper(std::shared_ptr<const DynSigner> signer) : signer_(std::move(signer)) {
  if (!signer_) base::panic("DynSignerWrapper: no signer");
}

}  // namespace r42::signing
