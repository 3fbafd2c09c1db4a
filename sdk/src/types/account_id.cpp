/*
 * Builds, checks and reads 128-bit account ids. The root index sits in the top 8 bits, with up to
 * three 24-bit level fields below it and an optional 40-bit leaf field. The low byte holds depth
 * times two plus a leaf flag. Ids read from outside input pass through from_raw, which rejects a
 * bad layout, while new_child and new_leaf derive ids from a parent by setting one field and the
 * low byte. parent_id and is_descendant_of work by masking the top bits.
 */
#include "r42/sdk/types/account_id.hpp"

#include "r42/sdk/types/hex.hpp"

namespace r42::sdk::types {

namespace {

using Kind = AccountIdError::Kind;

constexpr u128 kOne = 1;

// Mask of bits lo … hi, both included (lo ≤ hi ≤ 127).
constexpr u128 bit_range(unsigned lo, unsigned hi) {
  // For hi = 127 the shift would be by 128 bits, so the full mask is used instead; e.g.
  // bit_range(8, 15) is 0xFF00.
  u128 upto = hi == 127 ? ~u128{0} : (kOne << (hi + 1)) - 1;
  return upto & ~((kOne << lo) - 1);
}

// The shift of level k's 24-bit field.
constexpr unsigned level_shift(unsigned k) { return 120 - 24 * k; }
// The shift of the leaf field below `depth` levels.
constexpr unsigned leaf_shift(unsigned depth) { return 80 - 24 * depth; }
// Every level field has its top bit set, so a level index of zero is still told apart from an
// absent level.
constexpr u128 kLevelMarker = u128{1} << 23;

// The raw value's fault, if any, in the order the checks must report it.
std::optional<Kind> raw_fault(u128 raw) noexcept {
  unsigned low = static_cast<unsigned>(raw & 0xFF);
  // A low byte above 7 sets bits outside the depth and leaf flag, and it is reported as
  // InvalidDepth before any other check.
  if (low > 7) return Kind::InvalidDepth;
  unsigned d = (low >> 1) & 3;
  bool leaf = (low & 1) != 0;
  bool bad = false;
  for (unsigned k = 1; k <= d; ++k) bad |= ((raw >> level_shift(k)) & kLevelMarker) == 0;
  // A leaf's 40-bit field starts at bit 80 − 24d, and its top bit, 119 − 24d, must be clear; at
  // depth 1 that is bit 95.
  if (leaf) bad |= ((raw >> (119 - 24 * d)) & 1) != 0;
  // Everything below the last level (or the leaf field) down to bit 8 is zero; empty for a
  // depth-3 leaf.
  int top = 119 - 24 * static_cast<int>(d) - (leaf ? 40 : 0);
  // For example, a depth-1 issuance id has top 95, so bits 8 … 95 must be zero; a depth-3 leaf has
  // top 7 and skips this.
  if (top >= 8) bad |= (raw & bit_range(8, static_cast<unsigned>(top))) != 0;
  if (bad) return Kind::InvalidSpecialBits;
  return std::nullopt;
}

u128 read_be(const std::uint8_t* bytes) noexcept {
  u128 raw = 0;
  for (std::size_t i = 0; i < AccountId::kByteLen; ++i) raw = raw << 8 | bytes[i];
  return raw;
}

}  // namespace

const char* AccountIdError::what() const noexcept {
  switch (kind_) {
    case Kind::MissingRoot: return "missing root account ID/index";
    case Kind::InvalidDepth: return "maximum account ID depth exceeded";
    case Kind::IndexRange: return "account index exceeds supported range for the account type";
    case Kind::InvalidSpecialBits: return "raw account ID value has invalid special bit values";
    case Kind::NotIssuance: return "expected issuance account for the base account ID";
    case Kind::NotLeaf: return "expected leaf account for the base account ID";
    case Kind::InvalidLen: return "invalid length for raw ID byte slice";
  }
  return "invalid account ID";
}

std::string_view AccountIdError::name() const noexcept {
  switch (kind_) {
    case Kind::MissingRoot: return "MissingRoot";
    case Kind::InvalidDepth: return "InvalidDepth";
    case Kind::IndexRange: return "IndexRange";
    case Kind::InvalidSpecialBits: return "InvalidSpecialBits";
    case Kind::NotIssuance: return "NotIssuance";
    case Kind::NotLeaf: return "NotLeaf";
    case Kind::InvalidLen: return "InvalidLen";
  }
  return "Unknown";
}

AccountId AccountId::from_raw(u128 raw) {
  if (auto fault = raw_fault(raw)) throw AccountIdError(*fault);
  return AccountId(raw);
}

AccountId AccountId::from_be_bytes(ByteView bytes) {
  if (bytes.size() != kByteLen) throw AccountIdError(Kind::InvalidLen);
  return from_raw(read_be(bytes.data()));
}

AccountId AccountId::from_str(std::string_view text) {
  u128 raw = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    int v = hex_digit_value(c);
    // Dashes are skipped anywhere; counting before the shift stops a 33rd digit from pushing bits
    // out, so any count but 32, or a non-hex character, is InvalidLen.
    if (v < 0 || ++digits > 32) throw AccountIdError(Kind::InvalidLen);
    raw = raw << 4 | static_cast<unsigned>(v);
  }
  if (digits != 32) throw AccountIdError(Kind::InvalidLen);
  return from_raw(raw);
}

AccountId AccountId::from_root(LeafAccountIndex index) {
  if (index > kMaxRootIndex) throw AccountIdError(Kind::IndexRange);
  return AccountId(u128{index} << 120);
}

AccountId AccountId::new_child(LeafAccountIndex index) const {
  if (index > kMaxLevelIndex) throw AccountIdError(Kind::IndexRange);
  if (is_leaf()) throw AccountIdError(Kind::NotIssuance);
  unsigned d = depth();
  if (d == kMaxDepth) throw AccountIdError(Kind::InvalidDepth);
  // Example: from root 5 at depth 0, new_child(3) sets (0x800003) << 96 and low byte 2, marking
  // depth 1 without a leaf flag.
  u128 level = (kLevelMarker | index) << level_shift(d + 1);
  return AccountId((raw_ & ~u128{0xFF}) | level | 2 * (d + 1));
}

AccountId AccountId::new_leaf(LeafAccountIndex index) const {
  if (index > kMaxLeafIndex) throw AccountIdError(Kind::IndexRange);
  if (is_leaf()) throw AccountIdError(Kind::NotIssuance);
  // The index goes in the leaf field below the current depth, e.g. from bit 56 at depth 1, and bit
  // 0 marks the leaf; the depth bits stay as they were.
  return AccountId(raw_ | u128{index} << leaf_shift(depth()) | 1);
}

std::array<std::uint8_t, AccountId::kByteLen> AccountId::to_be_bytes() const noexcept {
  std::array<std::uint8_t, kByteLen> out;
  for (std::size_t i = 0; i < kByteLen; ++i) out[i] = static_cast<std::uint8_t>(raw_ >> (8 * (15 - i)));
  return out;
}

std::string AccountId::to_be_string() const {
  auto bytes = to_be_bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::array<char, 32> AccountId::to_hex() const noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 32> out;
  for (std::size_t i = 0; i < 32; ++i) out[i] = kDigits[static_cast<unsigned>(raw_ >> (4 * (31 - i))) & 0xF];
  return out;
}

std::string AccountId::to_string() const {
  auto hex = to_hex();
  return std::string(hex.data(), hex.size());
}

LeafAccountIndex AccountId::level_index(unsigned k) const noexcept {
  return static_cast<LeafAccountIndex>(raw_ >> level_shift(k)) & kMaxLevelIndex;
}

std::optional<LeafAccountIndex> AccountId::leaf_index() const noexcept {
  if (!is_leaf()) return std::nullopt;
  return static_cast<LeafAccountIndex>(raw_ >> leaf_shift(depth())) & kMaxLeafIndex;
}

std::string AccountId::chain_text() const {
  std::string out = "[" + std::to_string(root_index());
  // Example: root 5, one level with index 3 and leaf 7 give "[5, 3; 7]".
  for (unsigned k = 1; k <= depth(); ++k) out += ", " + std::to_string(level_index(k));
  if (auto leaf = leaf_index()) out += "; " + std::to_string(*leaf);
  out += ']';
  return out;
}

std::optional<AccountId> AccountId::parent_id() const noexcept {
  // A zero low byte is a root, which has no parent.
  if ((raw_ & 0xFF) == 0) return std::nullopt;
  // A leaf's parent is the issuance account at the same depth; a non-leaf's parent is one level
  // up.
  unsigned e = is_leaf() ? depth() : depth() - 1;
  // Keep the root and levels 1 … e, the top 8 + 24e bits.
  u128 keep = bit_range(120 - 24 * e, 127);
  // Masking drops the leaf field and any deeper levels, and the low byte 2e marks depth e with no
  // leaf flag.
  return AccountId((raw_ & keep) | 2 * e);
}

bool AccountId::is_descendant_of(const AccountId& other) const noexcept {
  if (other.is_leaf()) return false;
  // The low byte, 2 × depth + leaf flag, must be larger: an equal id or one higher up fails, while
  // a leaf directly under a depth-1 account (3 > 2) passes.
  if ((raw_ & 0xFF) <= (other.raw_ & 0xFF)) return false;
  u128 shared = bit_range(120 - 24 * other.depth(), 127);
  // Then the root and all of other's levels must match bit for bit.
  return (raw_ & shared) == (other.raw_ & shared);
}

bool AccountId::is_eq_or_descendant_of(const AccountId& other) const noexcept {
  return *this == other || is_descendant_of(other);
}

AccountId HexAccountId::read(std::string_view text) {
  std::array<std::uint8_t, AccountId::kByteLen> bytes;
  hex_decode_into(text, bytes);
  return AccountId::from_be_bytes(bytes);
}

}  // namespace r42::sdk::types
