// Transfer-step annotations: each is a google.protobuf.Any whose type URL is
// "r42.sdk.metadata." followed by the kind's name, with nothing in front (no host, no slash),
// and is matched exactly. Also the memo and contract helpers.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

// Callers include "sdk/metadata.pb.h" for the messages themselves.
namespace google::protobuf {
class Any;
}  // namespace google::protobuf
namespace r42::sdk::metadata {
class Memo;
class Fee;
class Withdraw;
class Deposit;
class Attachment;
class Contract;
class SelfTransfer;
class RebalanceTransfer;
class OfflineTransfer;
}  // namespace r42::sdk::metadata

namespace r42::protos::metadata {

inline constexpr std::string_view TYPE_URL_PREFIX = "r42.sdk.metadata.";

// The offline-token marker: an annotation kind without a message of its own in the schema.
// Its value reads as a message without fields, so only its presence counts.
struct OfflineToken {};

// The type URL of each annotation kind.
template <class M>
struct Kind;
#define R42_METADATA_KIND(type, name)                                   \
  template <>                                                           \
  struct Kind<type> {                                                   \
    static constexpr std::string_view TYPE_URL = "r42.sdk.metadata." name; \
  };
R42_METADATA_KIND(r42::sdk::metadata::Memo, "Memo")
R42_METADATA_KIND(r42::sdk::metadata::Fee, "Fee")
R42_METADATA_KIND(r42::sdk::metadata::Withdraw, "Withdraw")
R42_METADATA_KIND(r42::sdk::metadata::Deposit, "Deposit")
R42_METADATA_KIND(r42::sdk::metadata::Attachment, "Attachment")
R42_METADATA_KIND(r42::sdk::metadata::Contract, "Contract")
R42_METADATA_KIND(r42::sdk::metadata::SelfTransfer, "SelfTransfer")
R42_METADATA_KIND(r42::sdk::metadata::RebalanceTransfer, "RebalanceTransfer")
R42_METADATA_KIND(OfflineToken, "OfflineToken")
R42_METADATA_KIND(r42::sdk::metadata::OfflineTransfer, "OfflineTransfer")
#undef R42_METADATA_KIND

template <class M>
concept Metadata = requires {
  { Kind<M>::TYPE_URL } -> std::convertible_to<std::string_view>;
};

// A memo holding a copy of `text`.
r42::sdk::metadata::Memo memo(std::string_view text);

// The annotation of `message`: the kind's type URL and the message's canonical encoding.
template <Metadata M>
google::protobuf::Any any(const M& message);

// The annotation read as kind M: absent when the type URL is not exactly M's or the value
// does not decode as M (the decode error is dropped). Fee, RebalanceTransfer and OfflineToken
// are present for every well-formed value.
template <Metadata M>
std::optional<M> protobuf(const google::protobuf::Any& any);

// The contract's id: the SHA-256 digest (32 bytes) of its transactions bytes exactly as
// carried.
std::string contract_id(const r42::sdk::metadata::Contract& contract);

}  // namespace r42::protos::metadata
