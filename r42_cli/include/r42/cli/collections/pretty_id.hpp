// A record id as the operator types it: a UUID, or else any even run of hex digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "r42/cli/batch/value.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/bytes.hpp"
#include "r42/sdk/types/resource_id.hpp"

namespace r42::cli::collections {

// The same two kinds as the SDK's document id (a UUID for 16 bytes, hex bytes otherwise), with
// the command line's own error text.
class PrettyId {
 public:
  PrettyId() = default;

  // Any UUID text form (32 digits, hyphenated, braced, "urn:uuid:"), else an even number of hex
  // digits of either case (the empty text gives empty Hex). Throws Error "id must be a uuid or
  // hex".
  static PrettyId from_str(std::string_view text);
  // Stored id bytes: exactly 16 give Uuid, any other length Hex. Never fails.
  static PrettyId from_bytes(sdk::types::ByteView bytes);
  // A batch-file value: a text read as from_str; anything else is refused.
  static PrettyId read_batch(const batch::Value& value);

  bool is_uuid() const noexcept { return id_.kind() == sdk::types::ResourceId::Kind::Uuid; }
  std::span<const std::uint8_t> bytes() const noexcept { return id_.bytes(); }
  std::vector<std::uint8_t> to_vec() const { return id_.to_vec(); }
  // The hyphenated lower-case UUID, or two lower-case hex digits a byte.
  std::string to_string() const { return id_.to_string(); }
  // Uuid(00112233-…) or Hex(b"\n\x0b").
  base::debug::Node debug() const { return id_.debug(); }
  // Printed as its text form.
  void write_to(sdk::output::Serializer& s) const { s.write_text(to_string()); }

  friend bool operator==(const PrettyId&, const PrettyId&) = default;

 private:
  explicit PrettyId(sdk::types::ResourceId id) : id_(std::move(id)) {}

  sdk::types::ResourceId id_;
};

}  // namespace r42::cli::collections
