// A signed request: the typed request, its canonical encoding produced once at signing time
// and the signature over exactly those bytes. into_envelope() hands the same bytes to the
// envelope that the transports send, so nothing is encoded a second time after signing.
#pragma once

#include <concepts>
#include <string>
#include <utility>

#include <google/protobuf/message.h>

#include "r42/protos/codec.hpp"
#include "r42/signing/signer.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::signing {

template <class Request>
struct SignedRequest {
  static_assert(std::derived_from<Request, google::protobuf::Message>, "a request is a protocol message");

  std::string payload;                         // the canonical encoding of `request`
  r42::sdk::transaction::Signature signature;  // over exactly `payload`
  Request request;

  // The envelope {payload, signature}: both are moved in, not copied and not re-encoded; the
  // typed request is released with this object.
  r42::sdk::RequestEnvelope into_envelope() && {
    r42::sdk::RequestEnvelope envelope;
    envelope.set_payload(std::move(payload));
    *envelope.mutable_signature() = std::move(signature);
    return envelope;
  }
};

template <class Request>
SignedRequest<Request> Signer::sign_request(Request request) const {
  std::string payload = r42::protos::encode_to_vec(request);
  r42::sdk::transaction::Signature signature = sign_payload(payload);
  return SignedRequest<Request>{std::move(payload), std::move(signature), std::move(request)};
}

}  // namespace r42::signing
