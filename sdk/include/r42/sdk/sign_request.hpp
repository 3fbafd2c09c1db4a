// The signed form of a ledger query: the request's canonical encoding as the payload of a
// RequestEnvelope, with the signer's signature over exactly those bytes.
#pragma once

#include "r42/signing/signer.hpp"
#include "sdk/api.pb.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace r42::sdk {

// Encodes `request`, has `signer` sign the bytes and wraps both in an envelope. A failure of the
// signer throws R42Error::Signing; nothing else can fail.
RequestEnvelope sign_request(const signing::Signer& signer, const google::protobuf::Message& request);

}  // namespace r42::sdk
