// The canonical encoding of protocol messages: fields in number order, proto3 scalars left out
// at their default, present sub-messages and set one-of members always written, repeated
// scalars packed, map entries without a default key or value and in key order, no unknown
// fields. Signatures cover these bytes, so the same message always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace r42::sdk {
class RequestEnvelope;
}  // namespace r42::sdk

namespace r42::protos {

// A fixed buffer too small for the encoding; nothing has been written.
class EncodeError : public std::exception {
 public:
  EncodeError(std::size_t required, std::size_t remaining);

  std::size_t required() const noexcept { return required_; }
  std::size_t remaining() const noexcept { return remaining_; }
  // "failed to encode Protobuf message; insufficient buffer capacity (required: R, remaining: N)"
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::size_t required_;
  std::size_t remaining_;
  std::string text_;
};

// The exact number of bytes of the canonical encoding.
std::size_t encoded_len(const google::protobuf::Message& message);

// The canonical encoding in a new byte string of exactly encoded_len() bytes.
std::string encode_to_vec(const google::protobuf::Message& message);

// Appends the canonical encoding to a growable buffer; cannot fail.
void encode(const google::protobuf::Message& message, std::string& buffer);

// Writes the canonical encoding at the front of `buffer` and moves its front past it. When the
// encoding does not fit, writes nothing and throws EncodeError.
void encode(const google::protobuf::Message& message, std::span<std::uint8_t>& buffer);

// The writers of a signed request envelope that the transports use. The payload bytes are
// copied as they were signed, never re-encoded.
namespace request_envelope {

std::size_t encoded_len(const r42::sdk::RequestEnvelope& envelope);
// Appends the envelope's encoding to a growable buffer (a REST body, a WebSocket message).
void encode(const r42::sdk::RequestEnvelope& envelope, std::string& buffer);
// Writes the envelope's encoding into a fixed buffer (a transport's message buffer), as the
// generic encode() into a fixed buffer does.
void encode(const r42::sdk::RequestEnvelope& envelope, std::span<std::uint8_t>& buffer);
// Appends the envelope's fields without any length prefix, for envelopes nested in another
// message.
void encode_raw(const r42::sdk::RequestEnvelope& envelope, std::string& buffer);

}  // namespace request_envelope
}  // namespace r42::protos
