/*
 * Wraps SDK metadata messages into google.protobuf.Any values and unpacks them again by type URL,
 * with explicit instances for each supported kind. The offline token marker has no message of its
 * own, so it encodes to empty bytes and decodes by reading an Empty message. contract_id derives a
 * contract's identifier as the SHA-256 of its transactions bytes.
 */
#include "r42/protos/metadata.hpp"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/empty.pb.h>
#include <openssl/evp.h>

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/base/panic.hpp"
#include "sdk/metadata.pb.h"

namespace r42::protos::metadata {

namespace md = r42::sdk::metadata;

namespace {

// The encoding and the decoding of a kind; the marker has no message and reads as one without
// fields.
template <class M>
std::string encode_value(const M& message) {
  return encode_to_vec(message);
}
template <>
std::string encode_value(const OfflineToken&) {
  return {};
}

template <class M>
M decode_value(std::string_view bytes) {
  return decode<M>(bytes);
}
template <>
OfflineToken decode_value(std::string_view bytes) {
  (void)decode<google::protobuf::Empty>(bytes);
  return {};
}

}  // namespace

md::Memo memo(std::string_view text) {
  md::Memo memo;
  memo.set_plaintext(std::string(text));
  return memo;
}

template <Metadata M>
google::protobuf::Any any(const M& message) {
  google::protobuf::Any any;
  any.set_type_url(std::string(Kind<M>::TYPE_URL));
  any.set_value(encode_value(message));
  return any;
}

template <Metadata M>
std::optional<M> protobuf(const google::protobuf::Any& any) {
  // A mismatched type URL and undecodable bytes both give nullopt, so callers cannot tell which
  // happened; only DecodeError is caught.
  if (any.type_url() != Kind<M>::TYPE_URL) return std::nullopt;
  try {
    return decode_value<M>(any.value());
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

#define R42_METADATA_OPERATIONS(M)                                     \
  template google::protobuf::Any any<M>(const M&);                     \
  template std::optional<M> protobuf<M>(const google::protobuf::Any&);
R42_METADATA_OPERATIONS(md::Memo)
R42_METADATA_OPERATIONS(md::Fee)
R42_METADATA_OPERATIONS(md::Withdraw)
R42_METADATA_OPERATIONS(md::Deposit)
R42_METADATA_OPERATIONS(md::Attachment)
R42_METADATA_OPERATIONS(md::Contract)
R42_METADATA_OPERATIONS(md::SelfTransfer)
R42_METADATA_OPERATIONS(md::RebalanceTransfer)
R42_METADATA_OPERATIONS(OfflineToken)
R42_METADATA_OPERATIONS(md::OfflineTransfer)
#undef R42_METADATA_OPERATIONS

std::string contract_id(const md::Contract& contract) {
  const std::string& transactions = contract.transactions();
  // Sized for SHA-256's 32-byte output; the written size is checked too, so a short digest panics
  // instead of returning zero padding.
  std::string digest(32, '\0');
  unsigned int size = 0;
  if (EVP_Digest(transactions.data(), transactions.size(),
                 reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
                 nullptr) != 1 ||
      size != digest.size()) {
    base::panic("SHA-256 digest failed");
  }
  return digest;
}

}  // namespace r42::protos::metadata
