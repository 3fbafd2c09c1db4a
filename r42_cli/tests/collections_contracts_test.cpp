// The contract forms: the end of validity as text, and endorsements by algorithm.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "collections_print.hpp"
#include "r42/cli/collections/contracts.hpp"
#include "r42/cli/error.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::cli::collections::contracts {
namespace {

// Microseconds since the epoch print as UTC date and time. The fraction is dropped when it is
// zero. It shows three digits when it is whole milliseconds (1'001'000 gives .001) and six
// otherwise (1'000'001 gives .000001).
TEST(ContractForms, ValidUntilText) {
  struct Row {
    std::uint64_t micros;
    std::string text;
  };
  // Years past 9999 get a leading '+'; the last row is the final microsecond of year +262143.
  const Row rows[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {1'000'000, "1970-01-01 00:00:01 UTC"},
      {1'001'000, "1970-01-01 00:00:01.001 UTC"},
      {1'500'000, "1970-01-01 00:00:01.500 UTC"},
      {1'000'001, "1970-01-01 00:00:01.000001 UTC"},
      {951'782'400'000'000, "2000-02-29 00:00:00 UTC"},
      {1'700'000'000'000'000, "2023-11-14 22:13:20 UTC"},
      {4'107'542'400'000'000, "2100-03-01 00:00:00 UTC"},
      {253'402'300'799'999'999, "9999-12-31 23:59:59.999999 UTC"},
      {253'402'300'800'000'000, "+10000-01-01 00:00:00 UTC"},
      {8'210'298'412'799'999'999, "+262143-12-31 23:59:59.999999 UTC"},
  };
  for (const auto& row : rows) EXPECT_EQ(valid_until_text(row.micros), row.text) << row.micros;
  // One microsecond past the last row, and the largest 64-bit value, throw instead of printing.
  for (std::uint64_t beyond : {std::uint64_t{8'210'298'412'800'000'000}, UINT64_MAX}) {
    try {
      valid_until_text(beyond);
      ADD_FAILURE() << beyond;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "expected valid timestamp");
    }
  }
}

TEST(ContractForms, Endorsements) {
  // An endorsement with no signature converts to an empty form; the ledger id alone is not kept.
  r42::sdk::metadata::Endorsement unsigned_one;
  unsigned_one.set_ledger_id("dropped");
  const auto empty = Endorsement::try_from(unsigned_one);
  EXPECT_FALSE(empty.endorsement);
  EXPECT_EQ(testing::printed(empty, sdk::output::Format::Json), "{}\n");
  EXPECT_EQ(empty.debug().compact(), "Endorsement { endorsement: None }");

  r42::sdk::metadata::Endorsement p256;
  p256.set_ledger_id("l");
  p256.mutable_signature()->set_public_key("\x01");
  p256.mutable_signature()->set_signature("\x02\x03");
  // With no algorithm set, the form reports P256. YAML prints the key and signature bytes as
  // base64, while the debug form shows them as number lists.
  const auto form = Endorsement::try_from(p256);
  EXPECT_EQ(form.debug().compact(),
            "Endorsement { endorsement: Some(ContractEndorsement { ledger_id: \"l\", public_key: [1], signature: [2, "
            "3], algorithm: \"P256\" }) }");
  EXPECT_EQ(testing::printed(form, sdk::output::Format::Yaml),
            "ledger_id: l\npublic_key: AQ==\nsignature: AgM=\nalgorithm: P256\n\n");

  // An algorithm number of 7 is refused by try_from, which puts the number in its message.
  p256.mutable_signature()->set_algorithm(static_cast<r42::sdk::transaction::Signature::Algorithm>(7));
  try {
    Endorsement::try_from(p256);
    ADD_FAILURE() << "converted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unsupported signature algorithm in endorsement: 7");
  }
}

}  // namespace
}  // namespace r42::cli::collections::contracts
