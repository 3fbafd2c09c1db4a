// The 128-bit hierarchical ledger account id.
//
// Layout, bit 127 most significant, d the depth (0-3) and L the leaf flag:
//   bits 120-127            root index, 0-255
//   level k = 1 … d         24 bits at 120-24k … 143-24k: a marker bit that is always 1, then
//                           the 23-bit level index
//   leaf field (L = 1)      40 bits directly below the last level: a top bit that is always 0,
//                           then the 39-bit leaf index
//   below that, to bit 8    zero
//   bits 3-7                zero;  bits 1-2 depth;  bit 0 leaf flag
// On the wire an id is its 16 bytes, most significant first; as text, their 32 lower-case hex
// digits.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/bytes.hpp"

namespace r42::sdk::types {

__extension__ typedef unsigned __int128 u128;

// An index within an account id: a root, level or leaf index. Its text form is its decimal number.
using LeafAccountIndex = std::uint64_t;

// Why a value is no account id, or an id cannot be built.
class AccountIdError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    MissingRoot,
    InvalidDepth,
    IndexRange,
    InvalidSpecialBits,
    NotIssuance,
    NotLeaf,
    InvalidLen,
  };

  explicit AccountIdError(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // The message, such as "invalid length for raw ID byte slice".
  const char* what() const noexcept override;
  // The variant's name, such as "InvalidLen".
  std::string_view name() const noexcept;
  // Debug form: the variant's name.
  base::debug::Node debug() const { return base::debug::Node::atom(std::string(name())); }

  friend bool operator==(const AccountIdError& a, const AccountIdError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

class AccountId {
 public:
  static constexpr std::size_t kByteLen = 16;
  static constexpr LeafAccountIndex kMaxRootIndex = 0xFF;
  static constexpr LeafAccountIndex kMaxLevelIndex = (1u << 23) - 1;               // 8388607
  static constexpr LeafAccountIndex kMaxLeafIndex = (std::uint64_t{1} << 39) - 1;  // 549755813887
  static constexpr unsigned kMaxDepth = 3;

  // The root issuance account 0, the id whose raw value is 0.
  constexpr AccountId() noexcept = default;

  // Validates a raw value: a low byte above 7 is InvalidDepth (before anything else); a clear
  // level marker, a set leaf-field top bit or a set bit that must be zero is InvalidSpecialBits.
  static AccountId from_raw(u128 raw);
  // The wire form: exactly 16 bytes (else InvalidLen), big-endian, then from_raw.
  static AccountId from_be_bytes(ByteView bytes);
  // The text form of the command line: every "-" is dropped wherever it stands; what remains
  // must be exactly 32 hex digits of either case (else InvalidLen); then from_raw.
  static AccountId from_str(std::string_view text);

  // Building an id from its chain of indexes [root, level…; leaf].
  static AccountId from_root(LeafAccountIndex index);
  // A child one level down of this issuance id: IndexRange, then NotIssuance for a leaf base,
  // then InvalidDepth below depth 3.
  AccountId new_child(LeafAccountIndex index) const;
  // A leaf of this issuance id: IndexRange, then NotIssuance for a leaf base.
  AccountId new_leaf(LeafAccountIndex index) const;

  u128 raw() const noexcept { return raw_; }
  std::array<std::uint8_t, kByteLen> to_be_bytes() const noexcept;
  // The wire form as a protocol byte field holds it.
  std::string to_be_string() const;
  // The text form: 32 lower-case hex digits.
  std::array<char, 32> to_hex() const noexcept;
  std::string to_string() const;
  // The chain text, such as "[1, 2, 3; 4]": root, ", " and each level index, "; " and the leaf
  // index for a leaf.
  std::string chain_text() const;
  // Debug form: the chain text.
  base::debug::Node debug() const { return base::debug::Node::atom(chain_text()); }
  // Every output format writes the text form as a text value.
  void write_to(output::Serializer& s) const {
    auto hex = to_hex();
    s.write_text({hex.data(), hex.size()});
  }

  unsigned depth() const noexcept { return static_cast<unsigned>(raw_ >> 1) & 3; }
  bool is_leaf() const noexcept { return (raw_ & 1) != 0; }
  bool is_issuance() const noexcept { return !is_leaf(); }
  LeafAccountIndex root_index() const noexcept { return static_cast<LeafAccountIndex>(raw_ >> 120); }
  // The index of level k, 1 ≤ k ≤ depth().
  LeafAccountIndex level_index(unsigned k) const noexcept;
  std::optional<LeafAccountIndex> leaf_index() const noexcept;

  // None for a root issuance account. A leaf's parent is the issuance account with its root and
  // levels; an issuance account's parent is the account one level up.
  std::optional<AccountId> parent_id() const noexcept;
  // True when `other` is an issuance account, this id lies deeper (or is a leaf at its depth),
  // and both share the root and the levels of `other`.
  bool is_descendant_of(const AccountId& other) const noexcept;
  bool is_eq_or_descendant_of(const AccountId& other) const noexcept;

  friend bool operator==(const AccountId&, const AccountId&) = default;

 private:
  constexpr explicit AccountId(u128 raw) noexcept : raw_(raw) {}

  u128 raw_ = 0;
};

// The reader of an account id from structured input (batch files and the like). It accepts a
// text only, without dropping hyphens: an odd length is HexError "Odd number of digits", an even
// length other than 32 "Invalid string length", a non-hex character "Invalid character 'g' at
// position 1"; the decoded value then goes through AccountId::from_raw (AccountIdError).
struct HexAccountId {
  // What the input reader names when another kind of value stands there.
  static constexpr std::string_view expecting = "Hex-encoded byte buffer";

  static AccountId read(std::string_view text);
};

}  // namespace r42::sdk::types
