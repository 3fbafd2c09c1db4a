// The forms in which the command line prints a byte string: `convert` and the key-printing
// commands print through `BinFormat::print_bytes`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "r42/cli/batch/read.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/types/bytes.hpp"

namespace r42::cli::collections {

class BinFormat {
 public:
  // In the order of help and of the batch-file positions.
  enum Value : std::uint8_t { HexStr, Uuid, IntArray, HexArray, Base64 };

  static constexpr std::array<Value, 5> all = {HexStr, Uuid, IntArray, HexArray, Base64};
  // The command-line texts, matched exactly: "hex-str", "uuid", "int-array", "hex-array", "base64".
  static const std::array<std::string_view, 5> texts;
  // The batch-file names, which are also the debug forms: "HexStr", "Uuid", "IntArray",
  // "HexArray", "Base64".
  static const std::array<std::string_view, 5> names;

  constexpr BinFormat(Value value) : value_(value) {}  // NOLINT: a BinFormat is one of its values

  constexpr Value value() const { return value_; }
  std::string_view text() const { return texts[value_]; }
  std::string_view name() const { return names[value_]; }
  base::debug::Node debug() const { return base::debug::Node::atom(std::string(name())); }

  // A command-line text, exactly as `texts` spells it.
  static std::optional<BinFormat> from_text(std::string_view text);
  // A batch-file value: one of `names` (or its position) as a unit variant. Throws
  // batch::Refusal.
  static BinFormat from_batch(const batch::Value& value);

  // The printed form, without the final line break:
  //   HexStr   lower-case hex digits, two a byte ("deadbeef")
  //   Uuid     the hyphenated lower-case UUID; exactly 16 bytes, else Error
  //            "invalid length: expected 16 bytes, found <n>"
  //   IntArray "[222, 173]"
  //   HexArray "[0xde, 0x5]" (no leading zero)
  //   Base64   standard base64 with "=" padding
  std::string render(sdk::types::ByteView bytes) const;

  // Writes render(bytes) and a line break to standard output through the shared writer, whose
  // failure (a closed pipe) it throws. A format in `excluded` fails with Error "Unsupported
  // format"; every failure comes before anything is written.
  static void print_bytes(BinFormat format, sdk::types::ByteView bytes, std::span<const BinFormat> excluded = {});

  friend constexpr bool operator==(BinFormat a, BinFormat b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

}  // namespace r42::cli::collections
