// End-to-end tests of `r42 show contract`: small contract files made here, no server and no key.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdint>
#include <string>

#include "r42_process.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::testing::expect_run;
using r42::testing::R42;

// Serialises a CreateLedgerTransfers with two single-step transfers that move amounts back and
// forth between the same two raw account ids. The expected outputs below print these ids as hex or
// byte lists. Each call with the same valid_until yields the same bytes, so contract_id matches
// the contract written by contract_file.
std::string transactions(std::uint64_t valid_until) {
  r42::sdk::transaction::CreateLedgerTransfers transfers;
  transfers.set_valid_until(valid_until);
  auto add = [&](const char* ledger, std::uint64_t nonce, std::string from, std::string to, std::uint64_t amount) {
    auto* entry = transfers.add_transfers();
    entry->set_ledger_id(ledger);
    entry->set_nonce(nonce);
    auto* step = entry->mutable_transfer()->add_transfer_steps();
    step->set_from_account_id(std::move(from));
    step->set_to_account_id(std::move(to));
    step->set_amount(amount);
  };
  add("ledger-a", 7, "\x01\x02", "\x0a", 100);
  add("ledger-b", 8, "\x0a", "\x01\x02", 5);
  return transfers.SerializeAsString();
}

// Adds an endorsement for `ledger`. A negative algorithm leaves it with only a ledger id and no
// signature. Algorithm 1 gets three key bytes and two signature bytes, and every other value gets
// one byte each. The shown outputs label 1 as Ed25519 and 0 as P256, and the Failures test expects
// 2 to be refused.
void endorse(r42::sdk::metadata::Contract& contract, const char* ledger, int algorithm) {
  auto* e = contract.add_endorsements();
  e->set_ledger_id(ledger);
  if (algorithm < 0) return;
  auto* sig = e->mutable_signature();
  sig->set_public_key(algorithm == 1 ? "\x01\x02\x03" : "\xff");
  sig->set_signature(algorithm == 1 ? "\x04\x05" : "\x30");
  sig->set_algorithm(static_cast<r42::sdk::transaction::Signature::Algorithm>(algorithm));
}

// Two transfers, endorsed with an Ed25519 key, a P-256 key, and once without a signature.
std::string contract_file(std::uint64_t valid_until, int third_algorithm = -1) {
  r42::sdk::metadata::Contract contract;
  contract.set_transactions(transactions(valid_until));
  endorse(contract, "l1", 1);
  endorse(contract, "l2", 0);
  endorse(contract, "l3", third_algorithm);
  return contract.SerializeAsString();
}

// The id the command should print: the SHA-256 of the transactions bytes, written as uppercase
// hex, high nibble first. A byte 0xAB becomes "AB".
std::string contract_id(std::uint64_t valid_until) {
  std::string tx = transactions(valid_until);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(tx.data()), tx.size(), digest);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Microseconds since the epoch: 1,700,000,000,000,000 µs is 1,700,000,000 s, which the outputs
// below show in UTC.
constexpr std::uint64_t kValidUntil = 1'700'000'000'000'000;

// In JSON, byte fields print as hex for account ids and as base64 for keys and signatures: bytes
// 01 02 03 give "AQID". valid_until and the id print as strings.
TEST(R42ShowContract, JsonYamlAndRaw) {
  R42 r42;
  r42.file("c.bin", contract_file(kValidUntil));
  const std::string id = contract_id(kValidUntil);
  const std::string json =
      "{\n"
      "  \"id\": \"" + id + "\",\n"
      "  \"valid_until\": \"2023-11-14 22:13:20 UTC\",\n"
      "  \"transfers\": [\n"
      "    {\n"
      "      \"ledger_id\": \"ledger-a\",\n"
      "      \"from_account_id\": \"0102\",\n"
      "      \"to_account_id\": \"0a\",\n"
      "      \"amount\": 100,\n"
      "      \"nonce\": 7\n"
      "    },\n"
      "    {\n"
      "      \"ledger_id\": \"ledger-b\",\n"
      "      \"from_account_id\": \"0a\",\n"
      "      \"to_account_id\": \"0102\",\n"
      "      \"amount\": 5,\n"
      "      \"nonce\": 8\n"
      "    }\n"
      "  ],\n"
      "  \"endorsements\": [\n"
      "    {\n"
      "      \"ledger_id\": \"l1\",\n"
      "      \"public_key\": \"AQID\",\n"
      "      \"signature\": \"BAU=\",\n"
      "      \"algorithm\": \"Ed25519\"\n"
      "    },\n"
      "    {\n"
      "      \"ledger_id\": \"l2\",\n"
      "      \"public_key\": \"/w==\",\n"
      "      \"signature\": \"MA==\",\n"
      "      \"algorithm\": \"P256\"\n"
      "    },\n"
      "    {}\n"
      "  ]\n"
      "}\n";
  expect_run(r42.run({"show", "-f", "json", "contract", "c.bin"}), 0, json, "", "json");
  // Aliases s and c, the long --format flag and an uppercase format name give the same JSON.
  expect_run(r42.run({"s", "--format", "JSON", "c", "c.bin"}), 0, json, "", "aliases");

  // YAML quotes '0102' because, bare, it would read back as a number. 0a needs no quotes.
  const std::string yaml =
      "id: " + id + "\n"
      "valid_until: 2023-11-14 22:13:20 UTC\n"
      "transfers:\n"
      "- ledger_id: ledger-a\n"
      "  from_account_id: '0102'\n"
      "  to_account_id: 0a\n"
      "  amount: 100\n"
      "  nonce: 7\n"
      "- ledger_id: ledger-b\n"
      "  from_account_id: 0a\n"
      "  to_account_id: '0102'\n"
      "  amount: 5\n"
      "  nonce: 8\n"
      "endorsements:\n"
      "- ledger_id: l1\n"
      "  public_key: AQID\n"
      "  signature: BAU=\n"
      "  algorithm: Ed25519\n"
      "- ledger_id: l2\n"
      "  public_key: /w==\n"
      "  signature: MA==\n"
      "  algorithm: P256\n"
      "- {}\n"
      "\n";
  expect_run(r42.run({"show", "-f", "yaml", "contract", "c.bin"}), 0, yaml, "", "yaml");

  // With no -f, the output is a pretty-printed debug form, with bytes as lists of decimal numbers.
  // 0x0a shows as 10.
  const std::string raw =
      "ContractContent {\n"
      "    id: \"" + id + "\",\n"
      "    valid_until: \"2023-11-14 22:13:20 UTC\",\n"
      "    transfers: [\n"
      "        TransferInfo {\n"
      "            ledger_id: \"ledger-a\",\n"
      "            from_account_id: [\n"
      "                1,\n"
      "                2,\n"
      "            ],\n"
      "            to_account_id: [\n"
      "                10,\n"
      "            ],\n"
      "            amount: 100,\n"
      "            nonce: 7,\n"
      "        },\n"
      "        TransferInfo {\n"
      "            ledger_id: \"ledger-b\",\n"
      "            from_account_id: [\n"
      "                10,\n"
      "            ],\n"
      "            to_account_id: [\n"
      "                1,\n"
      "                2,\n"
      "            ],\n"
      "            amount: 5,\n"
      "            nonce: 8,\n"
      "        },\n"
      "    ],\n"
      "    endorsements: [\n"
      "        Endorsement {\n"
      "            endorsement: Some(\n"
      "                ContractEndorsement {\n"
      "                    ledger_id: \"l1\",\n"
      "                    public_key: [\n"
      "                        1,\n"
      "                        2,\n"
      "                        3,\n"
      "                    ],\n"
      "                    signature: [\n"
      "                        4,\n"
      "                        5,\n"
      "                    ],\n"
      "                    algorithm: \"Ed25519\",\n"
      "                },\n"
      "            ),\n"
      "        },\n"
      "        Endorsement {\n"
      "            endorsement: Some(\n"
      "                ContractEndorsement {\n"
      "                    ledger_id: \"l2\",\n"
      "                    public_key: [\n"
      "                        255,\n"
      "                    ],\n"
      "                    signature: [\n"
      "                        48,\n"
      "                    ],\n"
      "                    algorithm: \"P256\",\n"
      "                },\n"
      "            ),\n"
      "        },\n"
      "        Endorsement {\n"
      "            endorsement: None,\n"
      "        },\n"
      "    ],\n"
      "}\n";
  expect_run(r42.run({"show", "contract", "c.bin"}), 0, raw, "", "raw by default");
}

// An empty file decodes as a contract with every field unset. valid_until is 0, the epoch, and
// both lists come out empty. The id is the fixed digest of an empty transactions field.
TEST(R42ShowContract, TheEmptyFile) {
  R42 r42;
  r42.file("empty.bin", "");
  const std::string id = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  expect_run(r42.run({"show", "-f", "json", "contract", "empty.bin"}), 0,
             "{\n  \"id\": \"" + id +
                 "\",\n  \"valid_until\": \"1970-01-01 00:00:00 UTC\",\n  \"transfers\": [],\n  \"endorsements\": []\n}\n",
             "", "json");
  expect_run(r42.run({"show", "contract", "empty.bin"}), 0,
             "ContractContent {\n    id: \"" + id +
                 "\",\n    valid_until: \"1970-01-01 00:00:00 UTC\",\n    transfers: [],\n    endorsements: [],\n}\n",
             "", "raw");
  // csv is refused only after the file has been read and decoded.
  expect_run(r42.run({"show", "-f", "csv", "contract", "empty.bin"}), 1, "", "Error: csv not supported on contracts\n",
             "csv");
}

TEST(R42ShowContract, ValidUntil) {
  struct Row {
    std::uint64_t micros;
    std::string text;
  };
  // Fractions of a second print only when present, as milliseconds when these are enough and
  // otherwise as microseconds: 1,500,000 µs gives .500 and 1,000,001 µs gives .000001. Times past
  // four-digit years print with a leading plus.
  const Row rows[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {1'500'000, "1970-01-01 00:00:01.500 UTC"},
      {1'000'001, "1970-01-01 00:00:01.000001 UTC"},
      {253'402'300'800'000'000, "+10000-01-01 00:00:00 UTC"},
  };
  R42 r42;
  for (const auto& row : rows) {
    r42.file("c.bin", contract_file(row.micros));
    auto r = r42.run({"show", "-f", "json", "contract", "c.bin"});
    EXPECT_EQ(r.status, 0) << row.micros;
    EXPECT_NE(r.out.find("\"valid_until\": \"" + row.text + "\",\n"), std::string::npos) << r.out;
  }
  // A valid_until too large to convert into a timestamp makes the whole command fail with exit 1.
  r42.file("c.bin", contract_file(UINT64_MAX));
  expect_run(r42.run({"show", "contract", "c.bin"}), 1, "", "Error: expected valid timestamp\n", "2^64-1");
}

TEST(R42ShowContract, Failures) {
  R42 r42;
  // The message names the path joined to the test folder, so relative paths are resolved there.
  // Reading the file fails before csv would be refused.
  const std::string missing = (r42.dir().path() / "missing.bin").native();
  auto r = r42.run({"show", "-f", "csv", "contract", "missing.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: File not found: " + missing + "\n\nCaused by:\n")) << r.err;

  r42.file("alg2.bin", contract_file(kValidUntil, 2));
  expect_run(r42.run({"show", "-f", "json", "contract", "alg2.bin"}), 1, "",
             "Error: unsupported signature algorithm in endorsement: 2\n", "algorithm 2");

  // Dropping the last three bytes leaves the outer message undecodable.
  std::string whole = contract_file(kValidUntil);
  r42.file("cut.bin", whole.substr(0, whole.size() - 3));
  r = r42.run({"show", "contract", "cut.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: failed to decode Protobuf message: ")) << r.err;

  // The transactions themselves do not decode.
  r42::sdk::metadata::Contract contract;
  // The outer Contract decodes, but its transactions bytes do not parse as transfers. That decode
  // error comes before the csv refusal.
  contract.set_transactions("\x0a\x05");
  r42.file("bad_tx.bin", contract.SerializeAsString());
  r = r42.run({"show", "-f", "csv", "contract", "bad_tx.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to decode Protobuf message: ")) << r.err;

  // A folder is refused as not a regular file, again named by its resolved path.
  expect_run(r42.run({"show", "contract", "."}), 1, "",
             "Error: Not a regular file: " + r42.dir().path().native() + "\n", "a folder");
  // A missing path, -f after the path, and an unknown format are usage errors with exit 2.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"show", "contract"}, {"show", "contract", "c.bin", "-f", "json"}, {"show", "-f", "xml", "contract", "c"}}) {
    EXPECT_EQ(r42.run(args).status, 2) << args.back();
  }
}

}  // namespace
