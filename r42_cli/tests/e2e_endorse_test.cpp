// End-to-end tests of `r42 endorse contract`: the built program endorses contract files with a
// key file, offline, and the written file is read back byte for byte. What it writes is read
// with protobuf's generated parser, its id and signatures checked with OpenSSL directly, so that
// the product's own encoder and verifier are not asked to confirm themselves.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/hex.hpp"
#include "r42_process.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "token_files.hpp"

namespace {

namespace md = r42::sdk::metadata;
namespace tx = r42::sdk::transaction;
using r42::testing::expect_run;
using r42::testing::KeyKind;
using r42::testing::R42;
using r42::testing::token_files::contract_file;
using r42::testing::token_files::ledger_transfers;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A contract's id: the SHA-256 of its transactions, in upper-case hex.
std::string contract_id(const std::string& transactions) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(transactions.data()), transactions.size(), digest);
  std::string id = r42::testing::to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

// A contract file read by protobuf's generated parser.
md::Contract parsed(const std::string& bytes) {
  md::Contract contract;
  EXPECT_TRUE(contract.ParseFromString(bytes));
  return contract;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class Endorse : public ::testing::Test {
 protected:
  Endorse() : old_umask_(::umask(027)) {}
  ~Endorse() override { ::umask(old_umask_); }

  r42::testing::TestKey key(KeyKind kind) { return r42::testing::write_key_file(r42_.dir() / "key.der", kind); }

  r42::testing::ProcessResult endorse(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-k", "key.der", "endorse", "contract"};
    all.insert(all.end(), args.begin(), args.end());
    return r42_.run(all);
  }

  // The files of r42's folder other than its own set-up.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(r42_.dir().path())) {
      auto name = e.path().filename().native();
      if (name != "home" && name != "no-certs" && name != "key.der") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  R42 r42_;
  mode_t old_umask_;
};

TEST_F(Endorse, AppendsAVerifyingEndorsementAfterTheEarlierOnesReencoded) {
  const std::string transactions = ledger_transfers();
  const std::string input = contract_file(transactions);
  for (auto kind : {KeyKind::Ed25519, KeyKind::P256}) {
    SCOPED_TRACE(kind == KeyKind::Ed25519 ? "Ed25519" : "P-256");
    auto signer = key(kind);
    r42_.file("c.bin", input);
    std::filesystem::remove(r42_.dir() / "out.bin");
    expect_run(endorse({"--path", "c.bin", "-o", "out.bin"}), 0, "Endorsed contract " + contract_id(transactions) + "\n",
               "", "first endorsement");
    EXPECT_EQ(mode_of(r42_.dir() / "out.bin"), 0640u);

    const std::string written = read_file(r42_.dir() / "out.bin");
    auto contract = parsed(written);
    EXPECT_EQ(contract.SerializeAsString(), written);  // canonical
    EXPECT_EQ(contract.transactions(), transactions);
    ASSERT_EQ(contract.endorsements_size(), 2);
    EXPECT_EQ(contract.endorsements(0).SerializeAsString(), parsed(input).endorsements(0).SerializeAsString());
    const auto& added = contract.endorsements(1);
    EXPECT_EQ(added.ledger_id(), "usd.r42");
    EXPECT_EQ(added.signature().public_key(), signer.public_key);
    EXPECT_EQ(added.signature().algorithm(), signer.algorithm);
    EXPECT_TRUE(r42::testing::signature_checks_out(added.signature(), transactions));

    // Endorsed already: the output named is neither created nor touched.
    r42_.file("kept.bin", "keep");
    for (std::string output : {"kept.bin", "new.bin"}) {
      expect_run(endorse({"--path", "out.bin", "--output", output}), 0,
                 "Contract " + contract_id(transactions) + " is already endorsed by you\n", "", "second endorsement");
    }
    EXPECT_EQ(read_file(r42_.dir() / "kept.bin"), "keep");
    EXPECT_FALSE(std::filesystem::exists(r42_.dir() / "new.bin"));
  }
}

TEST_F(Endorse, TheOutputMayBeTheInputAndEmptyTransactionsHaveAnId) {
  key(KeyKind::Ed25519);
  md::Contract empty;
  empty.add_endorsements()->set_ledger_id("no signature");
  r42_.file("c.bin", empty.SerializeAsString());
  // The replacement keeps the mode of the file it replaces, not the umask's.
  ASSERT_EQ(::chmod((r42_.dir() / "c.bin").c_str(), 0600), 0);
  expect_run(endorse({"--path", "c.bin", "-o", "c.bin"}), 0,
             "Endorsed contract E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\n", "", "in place");
  auto contract = parsed(read_file(r42_.dir() / "c.bin"));
  ASSERT_EQ(contract.endorsements_size(), 2);
  EXPECT_EQ(contract.endorsements(1).ledger_id(), "usd.r42");
  EXPECT_EQ(mode_of(r42_.dir() / "c.bin"), 0600u);
  EXPECT_EQ(files(), std::vector<std::string>{"c.bin"});
}

TEST_F(Endorse, FailuresWriteNothing) {
  auto signer = key(KeyKind::Ed25519);
  const std::string transactions = ledger_transfers();
  r42_.file("c.bin", contract_file(transactions));

  // An endorsement in our name that does not verify over the transactions.
  md::Contract forged;
  forged.set_transactions(transactions);
  auto* signature = forged.add_endorsements()->mutable_signature();
  signature->set_public_key(signer.public_key);
  signature->set_signature(std::string(64, '\x01'));
  signature->set_algorithm(tx::Signature::ED25519);
  r42_.file("forged.bin", forged.SerializeAsString());
  // Transactions that are no list of ledger transfers.
  md::Contract odd;
  odd.set_transactions(std::string("\x08\x96\x01", 3));
  r42_.file("odd.bin", odd.SerializeAsString());

  const auto before = files();
  expect_run(endorse({"--path", "missing.bin"}), 1, "", "Error: No output path specified\n", "no output");
  expect_run(r42_.run({"endorse", "contract", "--path", "c.bin", "-o", "out.bin"}), 1, "", "Error: signer missing\n",
             "no key");
  expect_run(endorse({"--path", "c.bin", "-o", "no/such/folder/out.bin"}), 1, "",
             "Error: No such file or directory (os error 2)\n", "no folder");
  for (std::string input : {"forged.bin", "odd.bin"}) {
    auto r = endorse({"--path", input, "-o", "out.bin"});
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_EQ(r.out, "") << input;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << input << ": " << r.err;
  }
  auto missing = endorse({"--path", "missing.bin", "-o", "out.bin"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Error: File not found: ", 0), 0u) << missing.err;
  EXPECT_EQ(files(), before);
}

}  // namespace
