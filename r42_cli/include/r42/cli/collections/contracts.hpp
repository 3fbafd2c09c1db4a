// What a contract file holds, in the command line's own form: its id, the end of its validity,
// its transfer steps and the endorsements of the ledgers that approved it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/sdk/output/format.hpp"
#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/contract.hpp"

namespace r42::sdk::metadata {
class Contract;
class Endorsement;
}  // namespace r42::sdk::metadata

namespace r42::cli::collections::contracts {

struct ContractEndorsement {
  static constexpr std::string_view record_name = "ContractEndorsement";

  std::string ledger_id;
  std::vector<std::uint8_t> public_key;  // printed as base64
  std::vector<std::uint8_t> signature;   // printed as base64
  std::string algorithm;                 // "P256" or "Ed25519"

  void describe(sdk::output::Fields& f) const;
  // The byte fields as lists of numbers.
  base::debug::Node debug() const;
};

struct Endorsement {
  static constexpr std::string_view record_name = "Endorsement";

  // None when the endorsement carries no signature.
  std::optional<ContractEndorsement> endorsement;

  // Throws Error "unsupported signature algorithm in endorsement: <n>" for an algorithm other
  // than P-256 (0) or Ed25519 (1).
  static Endorsement try_from(const r42::sdk::metadata::Endorsement& endorsement);

  // The endorsement's fields stand directly in this record; without one it is empty.
  void describe(sdk::output::Fields& f) const;
  base::debug::Node debug() const;
};

struct ContractContent {
  static constexpr std::string_view record_name = "ContractContent";

  std::string id;           // 64 upper-case hex digits
  std::string valid_until;  // "2023-11-14 22:13:20 UTC"
  std::vector<sdk::types::TransferInfo> transfers;
  std::vector<Endorsement> endorsements;

  // Throws protos::DecodeError when the transactions do not decode, Error for a date beyond
  // the calendar or an endorsement of an unknown algorithm.
  static ContractContent try_from(const r42::sdk::metadata::Contract& contract);

  void describe(sdk::output::Fields& f) const;
  base::debug::Node debug() const;
};

// Microseconds since 1970-01-01 00:00:00 UTC as "YYYY-MM-DD hh:mm:ss[.fff|.ffffff] UTC" (a year
// above 9999 with a leading "+"). From the year 262144 on, Error "expected valid timestamp".
std::string valid_until_text(std::uint64_t micros);

// Reads the contract file at `path`, converts it and prints it on standard output: json and
// yaml as the other records print, raw as the multi-line debug form. csv is refused with
// "csv not supported on contracts", but only once the file has been read and converted.
void show_contract(std::string_view path, sdk::output::Format format);

}  // namespace r42::cli::collections::contracts
