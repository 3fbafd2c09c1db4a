// Document ids: the key of a record in the ledger's document collections.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/bytes.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace r42::sdk::types {

// A document id: a UUID when the id is exactly 16 bytes, any other byte string otherwise. So the
// same bytes give the same kind whether they arrive from the ledger or as text.
class ResourceId {
 public:
  enum class Kind : std::uint8_t { Uuid, Hex };

  ResourceId() : value_(std::vector<std::uint8_t>{}) {}

  // Exactly 16 bytes give Uuid; any other length, 0 included, Hex. Never fails.
  static ResourceId from_bytes(ByteView bytes);
  static ResourceId from_bytes(std::vector<std::uint8_t>&& bytes);
  // A UUID in any form Uuid::parse accepts; otherwise an even number of hex digits of either
  // case (the empty text gives an empty Hex). Every failure is AccountIdError InvalidLen,
  // "invalid length for raw ID byte slice".
  static ResourceId from_str(std::string_view text);

  Kind kind() const noexcept { return value_.index() == 0 ? Kind::Uuid : Kind::Hex; }
  std::span<const std::uint8_t> bytes() const noexcept;
  std::vector<std::uint8_t> to_vec() const;
  // Hands the Hex buffer over without copying.
  std::vector<std::uint8_t> into_vec() &&;

  // The hyphenated lower-case UUID, or two lower-case hex digits per byte.
  std::string to_string() const;
  // Debug form: Uuid(00112233-…) or Hex(b"…").
  base::debug::Node debug() const;
  // Every output format writes the text form as a text value.
  void write_to(output::Serializer& s) const { s.write_text(to_string()); }

  friend bool operator==(const ResourceId&, const ResourceId&) = default;

 private:
  explicit ResourceId(Uuid id) : value_(id) {}
  explicit ResourceId(std::vector<std::uint8_t>&& bytes) : value_(std::move(bytes)) {}

  std::variant<Uuid, std::vector<std::uint8_t>> value_;
};

// The reader of a ResourceId from structured input (batch files): a text only, parsed by
// ResourceId::from_str.
struct ResourceIdVisitor {
  // What the input reader names when another kind of value stands there.
  static constexpr std::string_view expecting = "Hex-encoded byte buffer";

  static ResourceId read(std::string_view text) { return ResourceId::from_str(text); }
};

// The bytes of a value that serves as a document id in a request: a UUID's 16 bytes, a
// ResourceId's bytes, or a byte list unchanged (taken over without copying).
class DocumentId {
 public:
  DocumentId(const Uuid& id) : bytes_(id.bytes.begin(), id.bytes.end()) {}
  DocumentId(ResourceId id) : bytes_(std::move(id).into_vec()) {}
  DocumentId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::vector<std::uint8_t> into_vec() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace r42::sdk::types
