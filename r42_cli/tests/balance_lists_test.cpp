// The records of `find balances`: the readers of account ids in each format, the csv row writer,
// and the run against a double of the ledger client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "r42/cli/commands/balance_lists.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/sdk/testing/mock_client.hpp"

namespace r42::cli {
namespace {

using commands::find::AccountBalance;
using namespace commands::find::accounts;
using sdk::output::Format;
using sdk::types::AccountId;

const std::string kLeaf = "01800002000000000900000000000003";
// kOther is written in upper case in one csv case and still comes back in lower case, so ids are
// printed lower-cased whatever their input case.
const std::string kOther = "ca923456000000000000000000000002";

// Reads all of `in` with the csv reader, handing it over `chunk` bytes at a time; the ids, then
// the error when there is one.
std::string read_csv(const std::string& in, std::size_t chunk = 1) {
  // at is the read position in in. Each call copies min(size, chunk, remaining) bytes and returns
  // 0 once all of in is handed over. Since at only grows by n, in.size() - at never underflows.
  std::size_t at = 0;
  CsvAccountReader reader([&](char* buffer, std::size_t size) {
    std::size_t n = std::min({size, chunk, in.size() - at});
    in.copy(buffer, n, at);
    at += n;
    return n;
  });
  // Ids read before a failure stay in out, so a case can show the rows a reader accepted and then
  // the error.
  std::string out;
  try {
    while (auto account = reader.next()) out += account->id.to_string() + ";";
  } catch (const AccountReadError& e) {
    out += e.what();
  }
  return out;
}

// Uses the same "id;" joining as read_csv, so expected texts look alike for every format.
std::string ids(const std::vector<Account>& list) {
  std::string out;
  for (const auto& a : list) out += a.id.to_string() + ";";
  return out;
}

// The list readers return the whole vector or throw. A failure therefore yields only the message
// and never ids read before it, unlike read_csv.
template <typename Read>
std::string read_list(Read read, const std::string& in) {
  try {
    return ids(read(in));
  } catch (const AccountReadError& e) {
    return e.what();
  }
}

TEST(CsvAccountReader, ReadsTheIdColumnOfEachRow) {
  const std::string both = kLeaf + ";" + kOther + ";";
  struct Case {
    std::string in;
    std::string out;
  };
  // The header is matched by exact name, in any column: "Id" and "id " miss, and the quoted header
  // i""d is i"d, not id. A ragged later row still lets the earlier id through first.
  for (const auto& c : std::vector<Case>{
           {"", ""},
           {"id", ""},
           {"id\n\n", ""},
           {"name,id\nfoo," + kLeaf + "\nbar,CA923456000000000000000000000002\n", both},
           {"id\r\n" + kLeaf + "\r\n\r\n" + kOther, both},
           {"\"x,\"\"y\"\"\",\"id\"\n\"a\nb\"," + kLeaf + "\n\"c\"," + kOther + "\n", both},
           {"\"i\"\"d\",id\nx," + kLeaf + "\n", kLeaf + ";"},
           {"Id,id \n1,2\n", "CSV deserialize error: record 1 (line 2, byte 7): missing field `id`"},
           {"id,x\n" + kLeaf + ",\"1\n2\"\n3\n",
            kLeaf + ";CSV error: record 2 (line 4, byte 44): found record with 1 fields, but the previous record has 2 "
                    "fields"},
           {"id\n" + kLeaf + ",1\n", "CSV error: record 1 (line 2, byte 3): found record with 2 fields, but the previous "
                                      "record has 1 fields"},
           {"id\n0\n", "CSV deserialize error: record 1 (line 2, byte 3): Odd number of digits"},
           {"id\n\"\"\n", "CSV deserialize error: record 1 (line 2, byte 3): Invalid string length"},
       }) {
    // The same input is read one byte at a time and in 4096-byte chunks, so the result must not
    // depend on where the input is split.
    EXPECT_EQ(read_csv(c.in), c.out) << c.in;
    EXPECT_EQ(read_csv(c.in, 4096), c.out) << c.in;
  }
}

// A record is either an object holding id among other keys, with nested unknown values skipped, or
// an array whose one element is the id. A second array element gives trailing characters.
TEST(ListReaders, ReadJsonRecordsOrTheirPositionalForm) {
  const std::string id = "\"" + kLeaf + "\"";
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {" [ ] ", ""},
           {"[{\"x\":{\"id\":1,\"y\":[[{}]]},\"id\":" + id + "},[\"" + kOther + "\"]]", kLeaf + ";" + kOther + ";"},
           {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
           {"[1]", "invalid type: integer `1`, expected struct Account at line 1 column 3"},
           {"[{\"id\":5}]", "invalid type: integer `5`, expected Hex-encoded byte buffer at line 1 column 9"},
           {"[{\"id\":\"0g\"}]", "Invalid string length at line 1 column 11"},
           {"[[" + id + "," + id + "]]", "trailing characters at line 1 column 71"},
           {"[{\"id\":" + id + "}", "parse error at line 1, column 43: syntax error while parsing array - unexpected "
                                   "end of input; expected ']'"},
       }) {
    EXPECT_EQ(read_list(read_json_accounts, c.in), c.out) << c.in;
  }
}

// Anchors resolve for a whole record and for a lone id scalar. Duplicate keys, a self-referencing
// alias and a second document are all refused.
TEST(ListReaders, ReadYamlMappingsFromEvents) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"", ""},
           {"[]", ""},
           {"- id: \"" + kLeaf + "\"\n  x: {a: [1, {id: 2}]}\n- ? [k]\n  : v\n  id: '" + kOther + "'\n",
            kLeaf + ";" + kOther + ";"},
           {"- &a {id: " + kLeaf + "}\n- *a\n", kLeaf + ";" + kLeaf + ";"},
           {"- {id: &i " + kOther + "}\n- {id: *i}\n", kOther + ";" + kOther + ";"},
           {"x: 1\n", "invalid type: map, expected a sequence at line 1 column 1"},
           {"- " + kLeaf + "\n", "invalid type: string \"" + kLeaf + "\", expected struct Account at line 1 column 3"},
           {"- id: ~\n", "invalid type: unit value, expected Hex-encoded byte buffer at line 1 column 7"},
           {"- {id: " + kLeaf + ", id: " + kLeaf + "}\n", "duplicate field `id` at line 1 column 42"},
           {"- {x: &a [*a]}\n", "recursion limit exceeded at line 1 column 11"},
           {"- {id: " + kLeaf + "}\n---\n- {}\n", "deserializing from YAML containing more than one document is not supported"},
           {"- [\n", "end of sequence flow not found at line 2 column 1"},
       }) {
    EXPECT_EQ(read_list(read_yaml_accounts, c.in), c.out) << c.in;
  }
  // At the top, 128 brackets fail at column 2 on type, since the second bracket is a sequence
  // where an Account is due. Under the skipped key x, the depth limit trips at column 133, the
  // 127th bracket, before the nesting ends.
  std::string deep(128, '[');
  EXPECT_EQ(read_list(read_yaml_accounts, deep + std::string(128, ']')),
            "invalid type: sequence, expected struct Account at line 1 column 2");
  EXPECT_EQ(read_list(read_yaml_accounts, "- {x: " + deep + std::string(128, ']') + "}"),
            "recursion limit exceeded at line 1 column 133");
}

// RON records may carry the struct name or not, trailing commas, line comments, raw strings and
// unknown fields of any RON value. The outer value must be a list, with commas between records.
TEST(ListReaders, ReadRonLists) {
  const std::string id = "\"" + kLeaf + "\"";
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {" [ ] ", ""},
           {"[Account(id: " + id + "), ( x: Some((1, 'a', \"s\\\"\", [2.5], {\"k\": -3})), id: r#\"" + kOther +
                "\"#, y: Foo { z: () }, ), // note\n]",
            kLeaf + ";" + kOther + ";"},
           {"(id: " + id + ")", "Expected opening `[` at line 1 column 1"},
           {"[(id: " + id + ")] x", "Non-whitespace trailing characters at line 1 column 44"},
           {"[(id: 5)]", "Expected string at line 1 column 7"},
           {"[(id: \"0g\")]", "Invalid string length at line 1 column 7"},
           {"[(id: " + id + ") (id: " + id + ")]", "Expected comma at line 1 column 43"},
       }) {
    EXPECT_EQ(read_list(read_ron_accounts, c.in), c.out) << c.in;
  }
}

// Each row is 32 id characters, a comma, 7 digits and a newline: 41 bytes. 300 rows plus the
// 11-byte header make 12311 bytes. One full 8192-byte buffer goes out while writing, and 4119
// bytes go out when the writer is destroyed.
TEST(BalanceRowWriter, WritesTheHeaderOnceAndPassesOnFullBuffers) {
  std::vector<std::string> passed;
  {
    BalanceRowWriter writer([&](std::string_view text) { passed.emplace_back(text); });
    // A flush before any row passes nothing, not even the header, so the header appears only
    // together with the first row.
    writer.flush();
    EXPECT_TRUE(passed.empty());
    for (int i = 0; i < 300; ++i) writer.write({AccountId::from_str(kLeaf), 1234567});
    ASSERT_EQ(passed.size(), 1u);
    // 8192 - 11 = 8181 bytes hold 199 rows (8159 bytes) and 22 bytes of the 200th, so a row may be
    // split across two passed buffers.
    EXPECT_EQ(passed[0].size(), 8192u);
    EXPECT_TRUE(passed[0].starts_with("id,balance\n" + kLeaf + ",1234567\n" + kLeaf));
  }
  // The rest goes out when the writer ends.
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[0].size() + passed[1].size(), 11u + 300u * 41u);
  EXPECT_TRUE(passed[1].ends_with("\n" + kLeaf + ",1234567\n"));
}

class ListBalancesRun : public ::testing::Test {
 protected:
  // StrictMock makes any get_account call without an expectation fail the test.
  ListBalancesRun() { context.set_client(client); }

  // Standard output, then the error report when the run failed.
  std::string run(Format format, const std::string& in) {
    // list_balances reads from a descriptor, so the input goes through a pipe whose write end is
    // closed to mark its end. Nothing reads while writing, so the input must fit in the pipe's
    // buffer.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
    close(fds[1]);
    std::string error;
    ::testing::internal::CaptureStdout();
    try {
      // Any exception becomes its error_report text, appended after the captured standard output.
      list_balances(format, context, fds[0]);
    } catch (...) {
      error = error_report(std::current_exception());
    }
    close(fds[0]);
    return ::testing::internal::GetCapturedStdout() + error;
  }

  std::shared_ptr<::testing::StrictMock<sdk::MockR42CoreClient>> client =
      std::make_shared<::testing::StrictMock<sdk::MockR42CoreClient>>();
  Context context{context::SignerSetup{}};
};

TEST_F(ListBalancesRun, TheRowsBeforeAFailedLookupArePrinted) {
  ::testing::InSequence in_order;
  // The ledger answers with a different id and balance 7. The expected row shows kLeaf with 7.
  EXPECT_CALL(*client, get_account(AccountId::from_str(kLeaf))).WillOnce([](AccountId id) {
    sdk::types::Account a;
    a.id = AccountId::from_str(kOther);
    a.balance = 7;
    (void)id;
    return a;
  });
  EXPECT_CALL(*client, get_account(AccountId::from_str(kOther))).WillOnce([](AccountId) -> sdk::types::Account {
    sdk::R42Error::raise(sdk::R42Error(sdk::RpcStatus(sdk::StatusCode::NotFound, "no account")));
  });
  // The id printed is the one read, not the ledger's.
  EXPECT_EQ(run(Format::Csv, "id\n" + kLeaf + "\n" + kOther + "\n" + kLeaf + "\n"),
            "id,balance\n" + kLeaf +
                ",7\nError: status: NotFound, message: \"no account\", details: [], metadata: MetadataMap { headers: {} "
                "}\n");
}

TEST_F(ListBalancesRun, ListFormatsReadEverythingBeforeTheFirstLookup) {
  // A bad second record: no lookup at all.
  EXPECT_EQ(run(Format::Json, "[[\"" + kLeaf + "\"], {}]"), "Error: missing field `id` at line 1 column 41\n");
}

}  // namespace
}  // namespace r42::cli
