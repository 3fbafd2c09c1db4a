/*
 * Wraps a request in a signed envelope: the message is encoded once as the payload, the signer
 * signs those exact bytes, and a SigningError becomes an R42Error.
 */
#include "r42/sdk/sign_request.hpp"

#include "r42/protos/codec.hpp"
#include "r42/sdk/error.hpp"

namespace r42::sdk {

RequestEnvelope sign_request(const signing::Signer& signer, const google::protobuf::Message& request) {
  RequestEnvelope envelope;
  envelope.set_payload(protos::encode_to_vec(request));
  try {
    *envelope.mutable_signature() = signer.sign_payload(envelope.payload());
  } catch (const signing::SigningError& e) {
    R42Error::raise(R42Error(e));
  }
  return envelope;
}

}  // namespace r42::sdk
