/*
 * Loads a finalized contract file and shows it as JSON, YAML or a debug tree.
 * ContractContent::try_from gathers the contract's uppercase hex id, its transfer list, the
 * valid-until time decoded from the embedded transfer transaction, and one Endorsement per stored
 * endorsement; describe and debug then walk that same content. The valid-until microseconds are
 * turned into UTC calendar text by the file's own 64-bit date arithmetic, so far-future times
 * still print.
 */
#include "r42/cli/collections/contracts.hpp"

#include <cstdio>

#include "key_text.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/protos/decode.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/types/hex.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::cli::collections::contracts {

using base::debug::Node;

namespace {

constexpr std::uint64_t kMicrosPerSecond = 1'000'000;
constexpr std::uint64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
// 262144-01-01 00:00:00 UTC: the first instant whose date the calendar type of the file format
// cannot hold.
constexpr std::uint64_t kFirstInvalidMicros = 8'210'298'412'800'000'000;

struct Date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date `days` after 1970-01-01, in 64-bit arithmetic (the standard
// library's calendar ends at the year 32767).
Date civil_from_days(std::int64_t days) {
  // Moving the origin to 0000-03-01 puts each leap day at the end of its year. Example: days 0
  // becomes 719468, which gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so the result is
  // 1970-01-01.
  days += 719'468;  // from 0000-03-01
  // This rounds toward negative infinity, so earlier days fall into the previous 400-year era of
  // 146097 days.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto doe = static_cast<std::uint64_t>(days - era * 146'097);             // [0, 146096]
  const std::uint64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
  const std::uint64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so mp 10 and 11 are January and February; their year is one more,
  // which the next line adds.
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string algorithm_name(int algorithm) {
  switch (algorithm) {
    case r42::sdk::transaction::Signature::P256_SHA256_ASN1:
      return "P256";
    case r42::sdk::transaction::Signature::ED25519:
      return "Ed25519";
    default:
      // Any signature algorithm other than these two makes the whole contract conversion fail, and
      // the message gives its number.
      throw Error("unsupported signature algorithm in endorsement: " + std::to_string(algorithm));
  }
}

}  // namespace

std::string valid_until_text(std::uint64_t micros) {
  // Times at or past that limit are refused before any date arithmetic.
  if (micros >= kFirstInvalidMicros) throw Error("expected valid timestamp");
  // Only whole days go to the calendar; the time of day and the fraction come from the remainders
  // below.
  const Date date = civil_from_days(static_cast<std::int64_t>(micros / kMicrosPerDay));
  const std::uint64_t seconds = (micros / kMicrosPerSecond) % 86'400;
  const std::uint64_t fraction = micros % kMicrosPerSecond;

  char buf[64];
  std::string out;
  // Years past 9999 get a leading plus and at least five digits, so 12345 prints as "+12345".
  if (date.year > 9999) {
    std::snprintf(buf, sizeof buf, "+%05lld", static_cast<long long>(date.year));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(date.year));
  }
  out += buf;
  std::snprintf(buf, sizeof buf, "-%02u-%02u %02u:%02u:%02u", date.month, date.day,
                static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60));
  out += buf;
  // A zero fraction is left out; a whole number of milliseconds prints three digits, and anything
  // else prints six. Example: 1500000 gives "1970-01-01 00:00:01.500 UTC", and 1000001 gives
  // "1970-01-01 00:00:01.000001 UTC".
  if (fraction != 0) {
    if (fraction % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03u", static_cast<unsigned>(fraction / 1000));
    } else {
      std::snprintf(buf, sizeof buf, ".%06u", static_cast<unsigned>(fraction));
    }
    out += buf;
  }
  out += " UTC";
  return out;
}

// The key and the signature are written here as base64 text, while debug keeps them as raw bytes.
void ContractEndorsement::describe(sdk::output::Fields& f) const {
  f.field("ledger_id", ledger_id);
  f.field("public_key", key_text(public_key));
  f.field("signature", key_text(signature));
  f.field("algorithm", algorithm);
}

Node ContractEndorsement::debug() const {
  return Node::record("ContractEndorsement", {
                                                 {"ledger_id", Node::str(ledger_id)},
                                                 {"public_key", Node::bytes(public_key)},
                                                 {"signature", Node::bytes(signature)},
                                                 {"algorithm", Node::str(algorithm)},
                                             });
}

Endorsement Endorsement::try_from(const r42::sdk::metadata::Endorsement& endorsement) {
  // An endorsement without a signature gives an empty Endorsement, for which describe writes
  // nothing.
  if (!endorsement.has_signature()) return {};
  const auto& sig = endorsement.signature();
  return Endorsement{ContractEndorsement{endorsement.ledger_id(), sdk::types::byte_vec(sig.public_key()),
                                         sdk::types::byte_vec(sig.signature()),
                                         algorithm_name(static_cast<int>(sig.algorithm()))}};
}

void Endorsement::describe(sdk::output::Fields& f) const {
  if (endorsement) endorsement->describe(f);
}

Node Endorsement::debug() const {
  return Node::record("Endorsement", {{"endorsement", Node::optional(endorsement, [](const ContractEndorsement& e) {
                                         return e.debug();
                                       })}});
}

ContractContent ContractContent::try_from(const r42::sdk::metadata::Contract& contract) {
  ContractContent out;
  // Lowercase hex letters are raised, so the id text is uppercase hex.
  std::string id = sdk::types::hex_encode(sdk::types::FinalizedContractExt::id(contract));
  for (char& c : id) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  out.id = std::move(id);
  out.transfers = sdk::types::FinalizedContractExt::transfer_info(contract);
  // The valid-until time is not a contract field; it comes from decoding the contract's serialized
  // transactions as a transfer-creation message.
  const auto transfers = protos::decode<r42::sdk::transaction::CreateLedgerTransfers>(contract.transactions());
  out.valid_until = valid_until_text(transfers.valid_until());
  out.endorsements.reserve(static_cast<std::size_t>(contract.endorsements_size()));
  for (const auto& e : contract.endorsements()) out.endorsements.push_back(Endorsement::try_from(e));
  return out;
}

void ContractContent::describe(sdk::output::Fields& f) const {
  f.field("id", id);
  f.field("valid_until", valid_until);
  f.field("transfers", transfers);
  f.field("endorsements", endorsements);
}

Node ContractContent::debug() const {
  std::vector<Node> transfer_nodes;
  for (const auto& t : transfers) transfer_nodes.push_back(t.debug());
  std::vector<Node> endorsement_nodes;
  for (const auto& e : endorsements) endorsement_nodes.push_back(e.debug());
  return Node::record("ContractContent", {
                                             {"id", Node::str(id)},
                                             {"valid_until", Node::str(valid_until)},
                                             {"transfers", Node::list(std::move(transfer_nodes))},
                                             {"endorsements", Node::list(std::move(endorsement_nodes))},
                                         });
}

void show_contract(std::string_view path, sdk::output::Format format) {
  // The file is read and decoded before the format is checked, so a bad file is reported even when
  // CSV was asked for.
  const auto bytes = utils::secure_read_file(path);
  const auto contract = protos::decode<r42::sdk::metadata::Contract>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const auto content = ContractContent::try_from(contract);
  switch (format) {
    case sdk::output::Format::Json:
    case sdk::output::Format::Yaml:
      sdk::output::PrettyPrint::print(content, format);
      return;
    case sdk::output::Format::Raw:
      // The raw debug tree is written straight to standard output after ignore_sigpipe; the JSON
      // and YAML paths go through PrettyPrint instead.
      sdk::output::ignore_sigpipe();
      sdk::output::write_stdout(content.debug().pretty() + "\n");
      return;
    case sdk::output::Format::Csv:
      throw Error("csv not supported on contracts");
  }
}

}  // namespace r42::cli::collections::contracts
