/*
 * Renders a byte string in one of five text forms, chosen on the command line or in a batch file,
 * and prints it to standard output. texts, names and all share one order, so a position found in
 * either name table indexes the matching BinFormat.
 */
#include "r42/cli/collections/bin_format.hpp"

#include <algorithm>

#include "r42/cli/error.hpp"
#include "r42/base/panic.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/base/base64.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace r42::cli::collections {

const std::array<std::string_view, 5> BinFormat::texts = {"hex-str", "uuid", "int-array", "hex-array", "base64"};
const std::array<std::string_view, 5> BinFormat::names = {"HexStr", "Uuid", "IntArray", "HexArray", "Base64"};

namespace {

// "[" + each byte written by `write` + "]", joined by ", ".
template <typename Write>
std::string array_text(sdk::types::ByteView bytes, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    write(out, bytes[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<BinFormat> BinFormat::from_text(std::string_view text) {
  // The command-line spelling must match exactly, so "int-array" gives IntArray; unknown text
  // gives no value instead of an error.
  auto at = std::find(texts.begin(), texts.end(), text);
  if (at == texts.end()) return std::nullopt;
  return all[static_cast<std::size_t>(at - texts.begin())];
}

BinFormat BinFormat::from_batch(const batch::Value& value) { return all[batch::unit_variant(value, names)]; }

std::string BinFormat::render(sdk::types::ByteView bytes) const {
  switch (value_) {
    case HexStr:
      return sdk::types::hex_encode(bytes);
    case Uuid: {
      // A UUID needs exactly 16 bytes; any other length is refused, and the message gives the
      // length found.
      if (bytes.size() != 16) {
        throw Error("invalid length: expected 16 bytes, found " + std::to_string(bytes.size()));
      }
      sdk::types::Uuid id;
      std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
      return id.to_string();
    }
    case IntArray:
      // Decimal bytes, so the bytes 1 and 255 give "[1, 255]".
      return array_text(bytes, [](std::string& out, std::uint8_t b) { out += std::to_string(b); });
    case HexArray:
      return array_text(bytes, [](std::string& out, std::uint8_t b) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += "0x";
        // Bytes below 16 get a single digit: 10 becomes "0xa", while 171 becomes "0xab".
        if (b >= 16) out += kDigits[b >> 4];
        out += kDigits[b & 15];
      });
    case Base64:
      return base::base64::encode(bytes);
  }
  base::panic("a BinFormat outside its five values");
}

void BinFormat::print_bytes(BinFormat format, sdk::types::ByteView bytes, std::span<const BinFormat> excluded) {
  // An excluded format is refused before anything is written.
  if (std::find(excluded.begin(), excluded.end(), format) != excluded.end()) throw Error("Unsupported format");
  sdk::output::write_stdout(format.render(bytes) + "\n");
}

}  // namespace r42::cli::collections
