// The request envelope's writers. The envelope holds the payload exactly as it was signed;
// writing it copies those bytes and never re-encodes them.
#include "r42/protos/codec.hpp"
#include "sdk/api.pb.h"

namespace r42::protos::request_envelope {

std::size_t encoded_len(const r42::sdk::RequestEnvelope& envelope) {
  return r42::protos::encoded_len(envelope);
}

void encode(const r42::sdk::RequestEnvelope& envelope, std::string& buffer) {
  r42::protos::encode(envelope, buffer);
}

void encode(const r42::sdk::RequestEnvelope& envelope, std::span<std::uint8_t>& buffer) {
  r42::protos::encode(envelope, buffer);
}

void encode_raw(const r42::sdk::RequestEnvelope& envelope, std::string& buffer) {
  r42::protos::encode(envelope, buffer);
}

}  // namespace r42::protos::request_envelope
