// Small helpers that commands of several kinds share: the user configuration folder,
// account-chain text, byte-array text and careful whole-file reading. All failures are thrown
// as r42::cli::Error; nothing here prints on failure or ends the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace r42::cli::utils {

// A ledger account id as its raw 128-bit value: root index in bits 120-127, level k (1 to 3) in
// bits 120-24k to 143-24k (marker bit 1 on top of a 23-bit index), for a leaf the 39-bit leaf
// index in the 40-bit field below the last level, and in the low byte the leaf flag (bit 0)
// and the depth (bits 1-2). On the wire it is the 16 big-endian bytes of this value.
using RawAccountId = unsigned __int128;

// "$HOME/.config/r42/" (trailing separator kept). HOME when set and not empty, else the home
// directory of the real user from the user database. Neither creates nor examines the folder.
std::filesystem::path r42_config_path();

// A decimal unsigned 64-bit number, an optional "+" and digits only, as the value parser of
// command-line numbers. Throws Error: "cannot parse integer from empty string", "invalid digit
// found in string", "number too large to fit in target type".
std::uint64_t parse_u64(std::string_view text);

// A decimal unsigned 32-bit number: read as parse_u64 reads one, then "number too large to fit
// in target type" above 2^32-1.
std::uint32_t parse_u32(std::string_view text);

// Account-chain text "[root, level1, level2; leaf]" into the raw id. White space around each
// number and a leading "+" are accepted.
RawAccountId account_id_from_str(std::string_view text);

// The account-chain text of a valid id: "[1, 2]", or "[1, 2; 0]" for a leaf.
std::string account_chain_text(RawAccountId id);

// Writes account_chain_text(id) and a line break to standard output through the shared writer,
// whose failure (a closed pipe) it throws.
void pprint_account_id(RawAccountId id);

// "[1, 2, 255]" into its bytes.
std::vector<std::uint8_t> vec_from_int_array(std::string_view text);

// "[0x01, 0xff]" into its bytes; every element carries the prefix "0x" or "0X".
std::vector<std::uint8_t> vec_from_hex_array(std::string_view text);

// The bytes of the regular file at `path` (relative to the current directory). Symbolic links
// are followed, but anything that is not a regular file is refused without being read, and
// the file checked is the one that is read.
std::vector<std::uint8_t> secure_read_file(std::string_view path);

// Every character lower-cased, or upper-cased, on its own: the simple Unicode case mapping of
// the C.UTF-8 locale (ASCII letters only where that locale is missing). Invalid UTF-8 reads as
// U+FFFD.
std::string lowercase(std::string_view text);
std::string uppercase(std::string_view text);

}  // namespace r42::cli::utils
