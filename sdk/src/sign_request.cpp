#include "r42/sdk/sign_request.hpp"

#include "r42/protos/codec.hpp"
#include "r42/sdk/error.hpp"

namespace r42::sdk {

RequestEnvelope sign_request(const signing::Signer& signer, const google::protobuf::Message& request) {
  RequestEnvelope envelope;
  envelope.set_payload(protos::encode_to_vec(request));
  auto& signature = *envelope.mutable_signature();
  try {
    signature.set_signature(signer.sign(envelope.payload()));
    signature.set_public_key(std::string(signer.public_key()));
    signature.set_algorithm(static_cast<transaction::Signature::Algorithm>(signer.algorithm()));
  } catch (const signing::SigningError& e) {
    R42Error::raise(R42Error(e));
  }
  return envelope;
}

}  // namespace r42::sdk
