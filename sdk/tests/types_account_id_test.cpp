/*
 * Checks AccountId, a hierarchical account id packed into one u128, through its hex, chain-text,
 * raw and big-endian byte forms, its parent and descendant relations, and the error Kind each
 * malformed input raises. Three helpers serve the tests: chain builds ids through the public
 * builders, raw builds values that skip every check, and error_of turns a thrown AccountIdError
 * into its Kind. This lets each test list its cases in a table and loop over them under
 * SCOPED_TRACE. HexAccountId is tested alongside as a second hex reader whose messages differ from
 * those of AccountId::from_str.
 */
#include "r42/sdk/types/account_id.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "r42/sdk/types/hex.hpp"

using r42::sdk::types::AccountId;
using r42::sdk::types::AccountIdError;
using r42::sdk::types::HexAccountId;
using r42::sdk::types::HexError;
using r42::sdk::types::u128;
using Kind = AccountIdError::Kind;

namespace {

// A raw value from 32 hex digits, bypassing every check of AccountId.
u128 raw(std::string_view hex) {
  u128 v = 0;
  // Each character shifts the value left by one hex digit and ORs in that digit's value, so 32
  // digits fill all 128 bits with the first digit highest.
  for (char c : hex) v = v << 4 | static_cast<unsigned>(r42::sdk::types::hex_digit_value(c));
  return v;
}

// Builds an id from its chain: [root, levels…; leaf].
AccountId chain(std::uint64_t root, std::vector<std::uint64_t> levels,
                std::optional<std::uint64_t> leaf = {}) {
  // Adds the levels with new_child in the given order and a leaf only when one is given, so any
  // builder error is thrown from inside this helper.
  AccountId id = AccountId::from_root(root);
  for (auto l : levels) id = id.new_child(l);
  return leaf ? id.new_leaf(*leaf) : id;
}

// Returns nullopt when f returns normally; an exception other than AccountIdError is not caught
// and fails the test.
template <typename F>
std::optional<Kind> error_of(F&& f) {
  try {
    f();
  } catch (const AccountIdError& e) {
    return e.kind();
  }
  return std::nullopt;
}

}  // namespace

// Each case ties one built id to its chain text and its 32-digit lowercase hex, then checks the
// conversions both ways. The last case uses the largest indices the builders accept: root 255,
// levels 8388607 and leaf 549755813887, as the Builders test shows by rejecting one more.
TEST(AccountId, FormsRoundTrip) {
  struct Case {
    AccountId built;
    std::string chain_text;
    std::string hex;
  };
  const Case cases[] = {
      {chain(0, {}), "[0]", "00000000000000000000000000000000"},
      {chain(1, {}), "[1]", "01000000000000000000000000000000"},
      {chain(1, {2}), "[1, 2]", "01800002000000000000000000000002"},
      {chain(1, {2, 3}, 4), "[1, 2, 3; 4]", "01800002800003000000000400000005"},
      {chain(7, {}, 9), "[7; 9]", "07000000000900000000000000000001"},
      {chain(18, {1, 2, 3}, 5), "[18, 1, 2, 3; 5]", "12800001800002800003000000000507"},
      {chain(255, {8388607, 8388607, 8388607}, 549755813887),
       "[255, 8388607, 8388607, 8388607; 549755813887]", "ffffffffffffffffffff7fffffffff07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain_text);
    EXPECT_EQ(c.built.chain_text(), c.chain_text);
    EXPECT_EQ(c.built.debug().compact(), c.chain_text);
    EXPECT_EQ(c.built.debug().pretty(), c.chain_text);
    EXPECT_EQ(c.built.to_string(), c.hex);
    EXPECT_EQ(AccountId::from_str(c.hex), c.built);
    EXPECT_EQ(AccountId::from_raw(raw(c.hex)).raw(), raw(c.hex));
    EXPECT_EQ(HexAccountId::read(c.hex), c.built);
    auto bytes = c.built.to_be_bytes();
    EXPECT_EQ(r42::sdk::types::hex_encode(bytes), c.hex);
    EXPECT_EQ(AccountId::from_be_bytes(bytes), c.built);
    EXPECT_EQ(AccountId::from_be_bytes(c.built.to_be_string()), c.built);
  }
  // A default-constructed id equals root 0.
  EXPECT_EQ(AccountId(), chain(0, {}));
}

TEST(AccountId, Hierarchy) {
  // For [1, 2, 3; 4], depth counts only the levels 2 and 3, not the root or the leaf, so it is 2;
  // level_index numbers those levels from 1.
  auto id = chain(1, {2, 3}, 4);
  EXPECT_EQ(id.depth(), 2u);
  EXPECT_TRUE(id.is_leaf());
  EXPECT_FALSE(id.is_issuance());
  EXPECT_EQ(id.root_index(), 1u);
  EXPECT_EQ(id.level_index(1), 2u);
  EXPECT_EQ(id.level_index(2), 3u);
  EXPECT_EQ(id.leaf_index(), 4u);
  EXPECT_EQ(chain(1, {2}).leaf_index(), std::nullopt);
  EXPECT_TRUE(chain(1, {2}).is_issuance());

  struct Parent {
    AccountId id;
    std::optional<AccountId> parent;
  };
  // parent_id drops the leaf if there is one, otherwise the last level; the root leaf [7; 9] goes
  // back to [7], and a bare root has no parent.
  const Parent parents[] = {
      {chain(1, {2, 3}, 4), chain(1, {2, 3})},
      {chain(1, {2, 3}), chain(1, {2})},
      {chain(7, {}, 9), chain(7, {})},
      {chain(1, {2, 3, 4}, 5), chain(1, {2, 3, 4})},
      {chain(1, {2}), chain(1, {})},
      {chain(1, {}), std::nullopt},
  };
  for (const auto& p : parents) {
    SCOPED_TRACE(p.id.chain_text());
    EXPECT_EQ(p.id.parent_id(), p.parent);
  }
}

TEST(AccountId, Descendants) {
  struct Case {
    AccountId id, other;
    bool descendant, eq_or_descendant;
  };
  auto leaf = chain(1, {2}, 9);
  // is_descendant_of is strict, while is_eq_or_descendant_of also accepts equality. A shared root
  // is not enough, since [1, 2; 9] does not descend from [1, 3], and a shorter chain never
  // descends from a longer one.
  const Case cases[] = {
      {leaf, chain(1, {2}), true, true},
      {leaf, chain(1, {}), true, true},
      {leaf, chain(1, {3}), false, false},
      {leaf, chain(2, {}), false, false},
      {chain(1, {2}), chain(1, {2}), false, true},
      {chain(1, {2, 5}), chain(1, {2}), true, true},
      {chain(1, {}, 9), chain(1, {}), true, true},
      {chain(1, {2}), chain(1, {2}, 9), false, false},  // nothing descends from a leaf
      {leaf, leaf, false, true},
      {chain(1, {}), chain(1, {2}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.chain_text() + " of " + c.other.chain_text());
    EXPECT_EQ(c.id.is_descendant_of(c.other), c.descendant);
    EXPECT_EQ(c.id.is_eq_or_descendant_of(c.other), c.eq_or_descendant);
  }
}

TEST(AccountId, RawValidation) {
  struct Case {
    const char* what;
    std::string hex;
    std::optional<Kind> error;
  };
  // from_raw and from_str must report the same Kind for each value, so from_str applies the raw
  // checks after parsing. When a value breaks both the depth and the special-bit rules,
  // InvalidDepth is the one reported.
  const Case cases[] = {
      {"zero", "00000000000000000000000000000000", std::nullopt},
      {"reserved bit 3, depth bits 0", "00000000000000000000000000000008", Kind::InvalidDepth},
      {"depth 1 leaf with bit 3", "0180000200000000030000000000000b", Kind::InvalidDepth},
      {"low byte 0xff beats every other fault", "ff0000000000000000000000000000ff", Kind::InvalidDepth},
      {"depth 1 without level marker", "01000002000000000000000000000002", Kind::InvalidSpecialBits},
      {"root leaf with bit 119 set", "07800000000900000000000000000001", Kind::InvalidSpecialBits},
      {"depth 2 issuance with bit 8 set", "01800002800003000000000000000104", Kind::InvalidSpecialBits},
      {"depth 2 issuance with bit 71 set", "01800002800003800000000000000004", Kind::InvalidSpecialBits},
      {"depth 3 without third marker", "01800002800003000004000000000006", Kind::InvalidSpecialBits},
      {"depth 3 leaf leaf-field top bit", "01800002800003800004800000000507", Kind::InvalidSpecialBits},
      {"root leaf zero bits below the leaf", "07000000000900000100000000000001", Kind::InvalidSpecialBits},
      {"root issuance with any low bit set", "00000000000000000000000000000100", Kind::InvalidSpecialBits},
      {"largest id", "ffffffffffffffffffff7fffffffff07", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& hex = c.hex;
    EXPECT_EQ(error_of([&] { AccountId::from_raw(raw(hex)); }), c.error);
    EXPECT_EQ(error_of([&] { AccountId::from_str(hex); }), c.error);
  }
}

TEST(AccountId, FromStr) {
  // from_str skips dashes wherever they stand, even at both ends and between single digits, and
  // reads uppercase digits; to_string prints lowercase.
  const std::string largest_upper = "FFFFFFFFFFFFFFFFFFFF7FFFFFFFFF07";
  EXPECT_EQ(AccountId::from_str("01800002-8000-0300-0000-000400000005"), chain(1, {2, 3}, 4));
  EXPECT_EQ(AccountId::from_str("-01800002800003000000000400000005-"), chain(1, {2, 3}, 4));
  EXPECT_EQ(AccountId::from_str("0-1-8-0000280000300000000040000000-5"), chain(1, {2, 3}, 4));
  auto largest = AccountId::from_str(largest_upper);
  EXPECT_EQ(largest.to_string(), "ffffffffffffffffffff7fffffffff07");

  // A wrong digit count, a non-hex character, a leading space, an empty text and a lone dash all
  // raise InvalidLen; there is no separate character error.
  const std::string rejected[] = {
      "0180000280000300000000040000000",    // 31 digits
      "018000028000030000000004000000050",  // 33 digits
      "0180000280000300000000040000000g",
      " 01800002800003000000000400000005",
      "",
      "-",
  };
  for (const auto& text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of([&] { AccountId::from_str(text); }), Kind::InvalidLen);
  }
}

TEST(AccountId, FromBeBytesNeedsSixteen) {
  EXPECT_EQ(error_of([] { AccountId::from_be_bytes(std::string(15, '\0')); }), Kind::InvalidLen);
  EXPECT_EQ(error_of([] { AccountId::from_be_bytes(std::string(17, '\0')); }), Kind::InvalidLen);
  EXPECT_EQ(error_of([] { AccountId::from_be_bytes(""); }), Kind::InvalidLen);
  // Byte 15 is the lowest byte of the big-endian value, so these 16 bytes give the same raw value
  // as the reserved-bit-3 case of RawValidation and fail as InvalidDepth.
  std::string bytes(16, '\0');
  bytes[15] = 8;
  EXPECT_EQ(error_of([&] { AccountId::from_be_bytes(bytes); }), Kind::InvalidDepth);
}

TEST(AccountId, HexAccountIdReaderTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  // HexAccountId::read does not skip dashes: the 36-character dashed text fails on length, while
  // 31 digits fail as an odd count. A bad character is reported with its index, newline and quote
  // in escaped form, and the two-byte é whole at the index where it starts. Texts of 32 valid
  // digits reach AccountId's checks and carry its messages, so the catch takes std::exception.
  const Case cases[] = {
      {"01800002-8000-0300-0000-000400000005", "Invalid string length"},
      {"0180000280000300000000040000000", "Odd number of digits"},
      {"", "Invalid string length"},
      {"0g800002800003000000000400000005", "Invalid character 'g' at position 1"},
      {"01800002800003000000000400000 05", "Invalid character ' ' at position 29"},
      {"01800002800003000000000400000\n05", "Invalid character '\\n' at position 29"},
      {"018000028000030000000004000000'5", "Invalid character '\\'' at position 30"},
      {"018000028000030000000004000000\xc3\xa9", "Invalid character '\xc3\xa9' at position 30"},
      {"01800002800003000000000400000008", "maximum account ID depth exceeded"},
      {"01000002000000000000000000000002", "raw account ID value has invalid special bit values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      HexAccountId::read(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(HexAccountId::read("FFFFFFFFFFFFFFFFFFFF7FFFFFFFFF07").to_string(),
            "ffffffffffffffffffff7fffffffff07");
  EXPECT_EQ(HexAccountId::expecting, "Hex-encoded byte buffer");
}

TEST(AccountId, Builders) {
  struct Case {
    const char* what;
    std::function<AccountId()> build;
    Kind error;
  };
  auto full = chain(1, {2, 3, 4});
  // The index range is checked before the depth limit: 8388608 on an id with three levels is
  // IndexRange, while 5 there is InvalidDepth.
  const Case cases[] = {
      {"root 256", [] { return AccountId::from_root(256); }, Kind::IndexRange},
      {"level 8388608", [] { return AccountId::from_root(1).new_child(8388608); }, Kind::IndexRange},
      {"level 8388608 on depth 3", [&] { return full.new_child(8388608); }, Kind::IndexRange},
      {"level 5 on depth 3", [&] { return full.new_child(5); }, Kind::InvalidDepth},
      {"leaf 549755813888", [] { return AccountId::from_root(1).new_leaf(549755813888); }, Kind::IndexRange},
      {"child of a leaf", [] { return chain(1, {}, 2).new_child(1); }, Kind::NotIssuance},
      {"leaf of a leaf", [] { return chain(1, {}, 2).new_leaf(1); }, Kind::NotIssuance},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.build), c.error);
  }
  // A leaf can still be added to an id that holds three levels, the most new_child allows.
  EXPECT_EQ(chain(1, {2, 3, 4}, 549755813887).chain_text(), "[1, 2, 3, 4; 549755813887]");
  // Zero indices still change the encoding, so [0, 0; 0] does not equal root 0.
  EXPECT_EQ(chain(0, {0}, 0).to_string(), "00800000000000000000000000000003");
}

TEST(AccountIdError, TextsAndNames) {
  struct Case {
    Kind kind;
    std::string message, name;
  };
  const Case cases[] = {
      {Kind::MissingRoot, "missing root account ID/index", "MissingRoot"},
      {Kind::InvalidDepth, "maximum account ID depth exceeded", "InvalidDepth"},
      {Kind::IndexRange, "account index exceeds supported range for the account type", "IndexRange"},
      {Kind::InvalidSpecialBits, "raw account ID value has invalid special bit values", "InvalidSpecialBits"},
      {Kind::NotIssuance, "expected issuance account for the base account ID", "NotIssuance"},
      {Kind::NotLeaf, "expected leaf account for the base account ID", "NotLeaf"},
      {Kind::InvalidLen, "invalid length for raw ID byte slice", "InvalidLen"},
  };
  for (const auto& c : cases) {
    // The compact debug form of an error is just its Kind's name.
    AccountIdError e(c.kind);
    EXPECT_EQ(e.what(), c.message);
    EXPECT_EQ(e.name(), c.name);
    EXPECT_EQ(e.debug().compact(), c.name);
  }
}
