// End-to-end tests of `verify`, `issue token` and `redeem token`: the built r42 runs in a fresh
// folder on token files made here. The files are encoded by protobuf's own serializer and signed
// with OpenSSL directly, and what r42 writes is read back the same way, so that no test confirms
// the program with its own encoder or verifier.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42_process.hpp"
#include "redirected_runs.hpp"
#include "sdk/transaction/transaction.pb.h"
#include "token_files.hpp"

namespace {

namespace tx = r42::sdk::transaction;
using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::kAccountBytes;
using r42::testing::kAccountHex;
using r42::testing::KeyKind;
using r42::testing::OpensslKey;
using r42::testing::ProcessResult;
using r42::testing::R42;
using r42::sdk::types::hex_decode;
using r42::sdk::types::hex_encode;
using r42::testing::token_files::offline_token;
using r42::testing::token_files::redeemable_token;
using r42::testing::token_files::sign;

using Args = std::vector<std::string>;

// A length-delimited field of a message (lengths below 128).
std::string field(char number, const std::string& bytes) {
  return std::string{static_cast<char>(number << 3 | 2), static_cast<char>(bytes.size())} + bytes;
}

// A token file whose data stands in it as `data`, byte for byte, signed over exactly those bytes.
std::string signed_as_written(const OpensslKey& owner, const std::string& data) {
  // Only the signature that `sign` leaves in `token` is kept: field 1 is written from `data`
  // itself rather than by reserializing the data message, so non-canonical or unknown bytes reach
  // the file unchanged.
  tx::OfflineToken token;
  sign(token, owner, data);
  return field(1, data) + field(2, token.signature().SerializeAsString());
}

std::string read_file(const std::filesystem::path& path) {
  // Reads every byte, whitespace included; a file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The redeemable token files in r42's folder.
std::vector<std::filesystem::path> rt_files(const R42& r42) {
  // Matches on the "rt-" prefix only; directory order is unspecified, so callers compare counts
  // and sets, never positions.
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(r42.dir().path())) {
    if (entry.path().filename().string().starts_with("rt-")) found.push_back(entry.path());
  }
  return found;
}

// Base32 with the extended-hex alphabet in lower case, without padding.
std::string base32hex(const std::string& bytes) {
  // Five bits per digit, taken from the top of the pending bits. A 12-byte id is 96 bits: 19 full
  // digits use 95, and the last bit is padded with four zeros into a 20th digit, as the file-name
  // pattern expects.
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string out;
  // Bits shifted past the top of `buffer` are lost, but no more than 12 pending bits are ever
  // read, so the loss does no harm.
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = buffer << 8 | byte;
    for (bits += 8; bits >= 5; bits -= 5) out += kDigits[(buffer >> (bits - 5)) & 31];
  }
  // Left-aligns the 1 to 4 leftover bits, filling with zero bits, so no padding character is
  // needed.
  if (bits > 0) out += kDigits[(buffer << (5 - bits)) & 31];
  return out;
}

// Joins with single spaces and serves only as a label on failing expectations; an empty argument
// shows up as a doubled space.
std::string joined(const Args& args) {
  std::string out;
  for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
  return out;
}

// ---------------------------------------------------------------------------------------------
// verify

TEST(Verify, OfflineTokensWithoutServerOrKey) {
  R42 r42;
  // One key of each kind shows that verification needs neither a server nor a key file.
  const OpensslKey ed(KeyKind::Ed25519), p256(KeyKind::P256);
  r42.file("ed.tok", offline_token(ed).SerializeAsString());
  r42.file("p256.tok", offline_token(p256).SerializeAsString());

  auto changed = offline_token(ed);
  // The value changes after signing, so the stored signature no longer covers the data.
  changed.mutable_data()->set_value(999);
  r42.file("changed.tok", changed.SerializeAsString());
  // Value 0 written out as 20 00, and a field that the schema does not know: the signature
  // holds over the bytes in the file but not over the data as it decodes.
  tx::OfflineToken::Data head;
  // The head holds only id and address; the hand-written tail adds field 4 as an explicit zero and
  // field 5 (tag 2a) with three bytes, which protobuf would not write that way.
  head.set_id(42);
  head.set_address(ed.public_key());
  r42.file("zero.tok", signed_as_written(ed, head.SerializeAsString() + std::string("\x20\x00\x2a\x03USD", 7)));
  // Tag 30 is field 6 as a varint, a field the data message does not define.
  r42.file("unknown.tok", signed_as_written(ed, offline_token(ed).data().SerializeAsString() + "\x30\x01"));
  auto algorithm = offline_token(ed);
  // An algorithm number that the program rejects, as the expected message for this case shows.
  algorithm.mutable_signature()->set_algorithm(static_cast<tx::Signature::Algorithm>(2));
  r42.file("algorithm.tok", algorithm.SerializeAsString());
  auto unsigned_token = offline_token(ed);
  unsigned_token.clear_signature();
  r42.file("unsigned.tok", unsigned_token.SerializeAsString());
  r42.file("empty.tok", "");
  // Twenty bytes cut the file inside the data field, so decoding itself fails before any signature
  // check.
  r42.file("truncated.tok", offline_token(ed).SerializeAsString().substr(0, 20));

  // The not-found message names the full path, so the expectation has to be built from the
  // temporary folder.
  const std::string dir = r42.dir().path().native();
  struct Case {
    std::string file;
    int status;
    std::string out, err;
  };
  for (const auto& c : std::vector<Case>{
           {"ed.tok", 0, "token ok\n", ""},
           {"p256.tok", 0, "token ok\n", ""},
           {"changed.tok", 1, "", "Error: InvalidSignature: \n"},
           {"zero.tok", 1, "", "Error: InvalidSignature: \n"},
           {"unknown.tok", 1, "", "Error: InvalidSignature: \n"},
           {"algorithm.tok", 1, "", "Error: BadRequest: Unsupported Algorithm\n"},
           {"unsigned.tok", 1, "", "Error: missing signature in master token\n"},
           {"empty.tok", 1, "", "Error: missing data in master token\n"},
           {"truncated.tok", 1, "", "Error: failed to decode Protobuf message: OfflineToken.data: buffer underflow\n"},
           {"missing.tok", 1, "",
            "Error: File not found: " + dir + "/missing.tok\n\nCaused by:\n    No such file or directory\n"},
       }) {
    // Each case is labelled with its file name, so a failure shows which file caused it.
    expect_run(r42.run({"verify", "offline-token", "-f", c.file}), c.status, c.out, c.err, c.file);
  }
  // The one-letter subcommand and the long option must act like the short form.
  expect_run(r42.run({"verify", "o", "--file", "p256.tok"}), 0, "token ok\n", "", "alias");

  // A verdict that cannot be written is no success.
  expect_run(r42::testing::run_into_full_disk(r42, {"verify", "offline-token", "-f", "ed.tok"}), 1, "",
             "Error: No space left on device (os error 28)\n", "/dev/full");
}

// The master token made by `offline_token` has the id 42 that the inputs below refer to; a
// redeemable token passes only if one of its inputs comes from that id and its signer owns the
// master.
TEST(Verify, RedeemableTokensAgainstTheirMaster) {
  R42 r42;
  const OpensslKey owner(KeyKind::Ed25519), other(KeyKind::P256);
  r42.file("m.tok", offline_token(owner).SerializeAsString());
  r42.file("ok.tok", redeemable_token(owner, {7, 42}).SerializeAsString());
  // Listing the master twice is still accepted.
  r42.file("twice.tok", redeemable_token(owner, {42, 42}).SerializeAsString());
  r42.file("underived.tok", redeemable_token(owner, {7}).SerializeAsString());
  r42.file("foreign.tok", redeemable_token(other, {42}).SerializeAsString());
  // With no inputs and a foreign signer, both reasons are printed on stdout, the underived one
  // first.
  r42.file("neither.tok", redeemable_token(other, {}).SerializeAsString());
  auto changed = redeemable_token(owner, {42});
  // The input value changes after signing, so the signature check fails before derivation is
  // looked at.
  changed.mutable_data()->mutable_inputs(0)->set_value(6);
  r42.file("changed.tok", changed.SerializeAsString());
  auto unsigned_token = redeemable_token(owner, {42});
  unsigned_token.clear_signature();
  r42.file("unsigned.tok", unsigned_token.SerializeAsString());
  r42.file("empty.tok", "");

  auto forged = offline_token(owner);
  // Flipping the lowest bit of the last signature byte keeps the length and breaks the signature.
  forged.mutable_signature()->mutable_signature()->back() ^= 1;
  r42.file("forged-m.tok", forged.SerializeAsString());
  auto bare = offline_token(owner);
  bare.clear_signature();
  r42.file("bare-m.tok", bare.SerializeAsString());

  const std::string dir = r42.dir().path().native();
  // Both derivation failures end with this one error; the reasons go to stdout.
  const std::string failed = "Error: token verification failed\n";
  const std::string underived = "token not derived from master token\n";
  const std::string foreign = "token not issues by owner of master token\n";
  struct Case {
    std::string master, file;
    int status;
    std::string out, err;
  };
  for (const auto& c : std::vector<Case>{
           {"m.tok", "ok.tok", 0, "token ok\n", ""},
           {"m.tok", "twice.tok", 0, "token ok\n", ""},
           {"m.tok", "underived.tok", 1, underived, failed},
           {"m.tok", "foreign.tok", 1, foreign, failed},
           {"m.tok", "neither.tok", 1, underived + foreign, failed},
           {"m.tok", "changed.tok", 1, "", "Error: InvalidSignature: \n"},
           {"m.tok", "unsigned.tok", 1, "", "Error: missing signature in redeemable token\n"},
           {"m.tok", "empty.tok", 1, "", "Error: missing data in redeemable token\n"},
           // The master must be a sound token itself; it is checked before the other file is read.
           {"forged-m.tok", "ok.tok", 1, "", "Error: invalid master token\n\nCaused by:\n    InvalidSignature: \n"},
           {"bare-m.tok", "missing.tok", 1, "", "Error: missing signature in master token\n"},
           {"empty.tok", "ok.tok", 1, "", "Error: missing data in master token\n"},
           {"missing-m.tok", "missing.tok", 1, "",
            "Error: File not found: " + dir + "/missing-m.tok\n\nCaused by:\n    No such file or directory\n"},
       }) {
    // Both file names go into the label, because the same token file appears with several masters.
    expect_run(r42.run({"verify", "redeemable-token", "-m", c.master, "-f", c.file}), c.status, c.out, c.err,
               c.master + " " + c.file);
  }
  // Long options may come in either order, master last.
  expect_run(r42.run({"verify", "r", "--file", "ok.tok", "--master", "m.tok"}), 0, "token ok\n", "", "alias");

  // A passing and a failing verdict alike must end in the write error when stdout cannot be
  // written.
  for (const std::string file : {"ok.tok", "neither.tok"}) {
    expect_run(r42::testing::run_into_full_disk(r42, {"verify", "r", "-m", "m.tok", "-f", file}), 1, "",
               "Error: No space left on device (os error 28)\n", "/dev/full " + file);
  }
}

// ---------------------------------------------------------------------------------------------
// issue token

class IssueToken : public ::testing::Test {
 protected:
  // Every issue needs these files. Ids 42, 43 and 44 follow from the inputs the tests expect;
  // lower.tok differs in the case of its currency.
  IssueToken() {
    r42.file("a.tok", offline_token(owner).SerializeAsString());
    r42.file("lower.tok", offline_token(owner, 43, "usd").SerializeAsString());
    r42.file("c.tok", offline_token(owner, 44).SerializeAsString());
    r42.file("empty.tok", "");
  }

  // Runs `r42 [-k key.der] issue token <args>`.
  ProcessResult issue(const Args& args, bool with_key = true) {
    // `-k` is a global option, so it has to come before the subcommand.
    Args all = with_key ? Args{"-k", "key.der"} : Args{};
    all.insert(all.end(), {"issue", "token"});
    all.insert(all.end(), args.begin(), args.end());
    return r42.run(all);
  }

  // Issues with `args` and returns the one new file's token, checked for what every issued
  // token is: named after its id, owner-only, canonical, signed by `signer` over its data.
  tx::RedeemableToken issued(const Args& args, const OpensslKey& signer) {
    // The count before the run, together with `seen`, picks out the single new file; if a run
    // writes several files, only the last unseen one is read, and the count check fails.
    auto before = rt_files(r42).size();
    expect_run(issue(args), 0, "", "", joined(args));
    auto files = rt_files(r42);
    EXPECT_EQ(files.size(), before + 1) << joined(args);
    std::filesystem::path path;
    for (const auto& file : files) {
      if (!seen.contains(file)) path = file;
    }
    seen.insert(files.begin(), files.end());
    std::string name = path.filename().string();
    // Twenty base32hex digits are exactly a 12-byte id, as traced in base32hex.
    EXPECT_TRUE(std::regex_match(name, std::regex("rt-[0-9a-v]{20}\\.tok"))) << name;
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // 07777 masks off the file type, leaving only permission bits, which must read owner read and
    // write.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;

    std::string content = read_file(path);
    tx::RedeemableToken token;
    EXPECT_TRUE(token.ParseFromString(content)) << name;
    // Reserializing gives back the file's bytes, so the signature over the reserialized data below
    // covers exactly the data that was written.
    EXPECT_EQ(token.SerializeAsString(), content) << name << ": not canonical";
    EXPECT_EQ(token.data().id().size(), 12u);
    // Ties the file name to the id inside the file, not merely to its form.
    EXPECT_EQ("rt-" + base32hex(token.data().id()) + ".tok", name);
    EXPECT_EQ(token.signature().public_key(), signer.public_key());
    EXPECT_EQ(token.signature().algorithm(), signer.algorithm());
    EXPECT_TRUE(signer.verify(token.data().SerializeAsString(), token.signature().signature())) << name;
    last = name;
    return token;
  }

  // Pairs of (source id, amount) in the order stored, so tests can also check the order.
  static std::vector<std::pair<std::uint64_t, std::uint64_t>> inputs(const tx::RedeemableToken& token) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& input : token.data().inputs()) out.emplace_back(input.input(), input.value());
    return out;
  }

  R42 r42;
  // The default signer; tests that issue with it must first write it to key.der.
  const OpensslKey owner{KeyKind::Ed25519};
  // Every rt- file already read, so the next call to issued can find the new one.
  std::set<std::filesystem::path> seen;
  std::string last;  // the name of the file issued last
};

TEST_F(IssueToken, WritesOneNewOwnerOnlyFileThatVerifiesAgainstItsMaster) {
  // Each kind overwrites a.tok with a master owned by its own issuer, replacing the fixture's
  // file.
  for (auto kind : {KeyKind::Ed25519, KeyKind::P256}) {
    // The offline token's owner issues with its own key.
    const OpensslKey issuer(kind);
    issuer.write(r42.dir() / "key.der");
    r42.file("a.tok", offline_token(issuer).SerializeAsString());

    // AAEC is base64 for the bytes 00 01 02, which the next line checks.
    auto token = issued({"-f", "a.tok", "-v", "300", "-t", "AAEC"}, issuer);
    EXPECT_EQ(token.data().address(), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(inputs(token), (decltype(inputs(token)){{42, 300}}));
    EXPECT_EQ(token.data().currency(), "USD");
    // The issued file must pass the program's own check against the master it came from.
    expect_run(r42.run({"verify", "redeemable-token", "-m", "a.tok", "-f", last}), 0, "token ok\n", "", last);
    // Removed before the next kind writes its own key to the same path.
    std::filesystem::remove(r42.dir() / "key.der");
  }
}

TEST_F(IssueToken, InputsInTheOrderGiven) {
  owner.write(r42.dir() / "key.der");
  // An amount of 0 is left out of its input: 1a 02 08 2a.
  auto zero = issued({"-f", "a.tok", "-v", "0", "-t", "AAEC"}, owner);
  // 1a 02 is field 3 with two bytes, and 08 2a is the source id 42; no value field follows.
  EXPECT_NE(zero.data().SerializeAsString().find(std::string("\x1a\x02\x08\x2a", 4)), std::string::npos);
  // One file twice is two inputs; an empty address is none.
  auto twice = issued({"--from", "a.tok", "--values", "1", "-f", "c.tok", "-v", "18446744073709551615", "-f",
                       "a.tok", "-v", "2", "--to", ""},
                      owner);
  // The largest 64-bit value must pass unchanged; inputs keep the order given and repeat a.tok.
  EXPECT_EQ(inputs(twice), (decltype(inputs(twice)){{42, 1}, {44, 18446744073709551615u}, {42, 2}}));
  // An empty --to leaves the address unset, so it reads back empty.
  EXPECT_EQ(twice.data().address(), "");
}

TEST_F(IssueToken, FailuresWriteNoFile) {
  owner.write(r42.dir() / "key.der");
  // Needed to build the full path shown in the not-found message.
  const std::string dir = r42.dir().path().native();
  const std::string not_found =
      "Error: File not found: " + dir + "/missing.tok\n\nCaused by:\n    No such file or directory\n";
  struct Case {
    Args args;
    bool with_key;
    std::string err;
  };
  // The order of the cases shows the order of the checks: counts, then files, then currency, then
  // the recipient, and the signer last.
  for (const auto& c : std::vector<Case>{
           {{"-f", "a.tok", "-f", "lower.tok", "-v", "1", "-v", "2", "-t", "AAEC"}, true,
            "Error: Tokens must have same currency\n"},
           // No input is ever dropped, and no file is opened when the counts differ.
           {{"-f", "a.tok", "-f", "missing.tok", "-v", "5", "-t", "AAEC"}, true,
            "Error: --from and --values must be given equally often (2 and 1)\n"},
           {{"-f", "a.tok", "-v", "5", "-v", "6", "-t", "AAEC"}, true,
            "Error: --from and --values must be given equally often (1 and 2)\n"},
           {{"-v", "5", "-t", "AAEC"}, true, "Error: no input tokens found\n"},
           {{"-f", "missing.tok", "-t", "AAEC"}, true, "Error: no input tokens found\n"},
           {{"-f", "a.tok", "-f", "missing.tok", "-v", "1", "-v", "2", "-t", "AAEC"}, true, not_found},
           {{"-f", "empty.tok", "-v", "1", "-t", "AAEC"}, true, "Error: missing data in master token\n"},
           // The recipient is read after the files and before the signer is needed.
           {{"-f", "a.tok", "-v", "1", "-t", "@@"}, true, "Error: Invalid byte 64, offset 0.\n"},
           {{"-f", "missing.tok", "-v", "1", "-t", "@@"}, false, not_found},
           {{"-f", "a.tok", "-v", "1", "-t", "@@"}, false, "Error: Invalid byte 64, offset 0.\n"},
           {{"-f", "a.tok", "-v", "1", "-t", "AAEC"}, false, "Error: signer missing\n"},
       }) {
    expect_run(issue(c.args, c.with_key), 1, "", c.err, joined(c.args));
  }
  // A negative amount, a non-number and a missing --to are refused by the argument parser with
  // status 2; stderr is not compared.
  for (const Args& args : {Args{"-f", "a.tok", "-v", "-1", "-t", "AAEC"}, Args{"-f", "a.tok", "-v", "x", "-t", "A"},
                           Args{"-f", "a.tok", "-v", "1"}}) {
    auto r = issue(args);
    EXPECT_EQ(r.status, 2) << joined(args);
    EXPECT_EQ(r.out, "") << joined(args);
  }
  // No failure of either kind may leave a redeemable token behind.
  EXPECT_TRUE(rt_files(r42).empty());
}

// ---------------------------------------------------------------------------------------------
// redeem token

class RedeemToken : public ::testing::Test {
 protected:
  RedeemToken() {
    // The caller signs with an Ed25519 key, while the token is signed by an unrelated P256 key:
    // the redemption is sent without any check of who issued the token.
    r42::testing::write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
    // The exact bytes are kept so the test can compare them with what reaches the ledger.
    token = redeemable_token(OpensslKey(KeyKind::P256), {42}).SerializeAsString();
    r42.file("rt.tok", token);
    r42.file("empty.tok", "");
  }

  // Starts the fake with CreateTransaction answering `reply`.
  FakeLedgerProcess& start(const tx::TransactionResponse& reply) {
    // The fake answers CreateTransaction with the hex of `reply`; calling start again replaces the
    // running fake.
    r42.file("script.json", "{\"CreateTransaction\": {\"hex\": \"" + hex_encode(reply.SerializeAsString()) + "\"}}");
    ledger.emplace(Args{"--script", (r42.dir() / "script.json").native()});
    return *ledger;
  }

  ProcessResult redeem(const Args& args, const Args& before = {}) {
    // Needs start to have run first, because it dereferences `ledger`.
    Args all = {"-s", ledger->address(), "--no-tls", "-k", "key.der"};
    all.insert(all.end(), before.begin(), before.end());
    all.insert(all.end(), {"redeem", "token"});
    all.insert(all.end(), args.begin(), args.end());
    return r42.run(all);
  }

  // The redemption that the recorded call `i` carries, checked to be a signed CreateTransaction
  // without a context id.
  tx::RedeemToken sent(std::size_t i) {
    auto calls = ledger->calls();
    EXPECT_GT(calls.size(), i);
    // A missing call returns an empty message, so the checks that follow fail instead of reading
    // past the end.
    if (calls.size() <= i) return {};
    const auto& call = calls[i];
    EXPECT_EQ(call.path, "/r42.sdk.R42TxService/CreateTransaction");
    // The fake reports whether the request signature verified; only a verified call counts.
    EXPECT_EQ(call.signature_verified, true);
    EXPECT_EQ(call.payloads.size(), 1u);
    auto bytes = hex_decode(call.payloads.at(0));
    tx::TransactionRequestPayload payload;
    // The payload travels as hex and is decoded before it is parsed.
    EXPECT_TRUE(payload.ParseFromString(std::string(bytes.begin(), bytes.end())));
    EXPECT_EQ(payload.context_id(), "");
    EXPECT_TRUE(payload.data().has_redeem_token());
    return payload.data().redeem_token();
  }

  R42 r42;
  std::string token;
  std::optional<FakeLedgerProcess> ledger;
};

// The reply carries only a transaction id, so a successful redemption prints nothing.
TEST_F(RedeemToken, SendsTheTokenAsReadInOneSignedTransaction) {
  tx::TransactionResponse reply;
  reply.set_tx_id(9);
  start(reply);
  expect_run(redeem({"-t", "rt.tok", "-a", kAccountHex}), 0, "", "", "plain");
  // Whatever context id the run has, a redemption carries none.
  expect_run(redeem({"--account", kAccountHex, "--token", "rt.tok"}, {"-c", "0a0b"}), 0, "", "", "context id");
  // The short alias `t`, together with an empty token file, still leads to a call.
  expect_run(r42.run({"-s", ledger->address(), "--no-tls", "-k", "key.der", "redeem", "t", "-t", "empty.tok", "-a",
                      kAccountHex}),
             0, "", "", "empty file");
  // Calls 0 and 1 both read rt.tok and must carry its bytes unchanged.
  for (std::size_t i : {0u, 1u}) {
    auto redemption = sent(i);
    EXPECT_EQ(redemption.token().SerializeAsString(), token) << i;
    EXPECT_EQ(redemption.account_id(), kAccountBytes) << i;
  }
  // An empty token goes as it is: an empty message, 0a 00.
  auto empty = sent(2);
  // Field 1 (0a) with zero length, then field 2 (12) with length 10 hex (16 bytes), followed by
  // the 16-byte account.
  EXPECT_EQ(hex_encode(empty.SerializeAsString()), "0a0012" + std::string("10") + kAccountHex);
  // Exactly one call per successful run.
  EXPECT_EQ(ledger->calls().size(), 3u);
}

TEST_F(RedeemToken, FailuresOfTheLedgerTheFileAndTheCommandLine) {
  tx::TransactionResponse reply;
  // A ledger refusal must come out as the program's error, carrying the ledger's message.
  reply.mutable_error()->set_code(tx::TransactionError::VERIFICATION_FAILED);
  reply.mutable_error()->set_message("spent");
  auto& fake = start(reply);
  expect_run(redeem({"-t", "rt.tok", "-a", kAccountHex}), 1, "", "Error: VerificationFailed: spent\n", "refused");
  // One call shows the refusal was not retried.
  EXPECT_EQ(fake.calls().size(), 1u);

  const std::string dir = r42.dir().path().native();
  expect_run(redeem({"-t", "missing.tok", "-a", kAccountHex}), 1, "",
             "Error: File not found: " + dir + "/missing.tok\n\nCaused by:\n    No such file or directory\n",
             "missing file");
  // An account id of 31 digits is an unusable command line: not even the file is read.
  auto short_id = redeem({"-t", "missing.tok", "-a", kAccountHex.substr(1)});
  EXPECT_EQ(short_id.status, 2);
  EXPECT_EQ(short_id.out, "");
  EXPECT_NE(short_id.err.find("invalid length for raw ID byte slice"), std::string::npos) << short_id.err;
  EXPECT_EQ(fake.calls().size(), 1u);

  // With no server address given, the run stops with an error and no call is made.
  expect_run(r42.run({"-k", "key.der", "redeem", "token", "-t", "rt.tok", "-a", kAccountHex}), 1, "",
             "Error: server addr missing\n", "no server");
  // No key file is given, so there is no signer.
  expect_run(r42.run({"-s", fake.address(), "--no-tls", "redeem", "token", "-t", "rt.tok", "-a", kAccountHex}), 1,
             "", "Error: signer missing\n", "no key");
  // The file is read before the client is made.
  expect_run(r42.run({"redeem", "token", "-t", "missing.tok", "-a", kAccountHex}), 1, "",
             "Error: File not found: " + dir + "/missing.tok\n\nCaused by:\n    No such file or directory\n",
             "missing file, no server");
  // None of the failed runs after the refusal reached the ledger.
  EXPECT_EQ(fake.calls().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Batch files

TEST(TokenBatch, EveryFormIsRefusedWithItsDebugForm) {
  // Token commands are refused in batch and migration runs alike; the error quotes the parsed
  // command in its debug form.
  R42 r42;
  // The id's debug form, as the program prints it in the error.
  const std::string account = "01800002000000000700000000000003";  // [1, 2; 7]
  struct Case {
    std::string entry, debug;
  };
  for (const auto& c : std::vector<Case>{
           {"- cmd: {OfflineToken: {file: o.tok}}\n", "Verify { cmd: OfflineToken { file: \"o.tok\" } }"},
           {"- cmd: {RedeemableToken: [m.tok, r.tok]}\n",
            "Verify { cmd: RedeemableToken { master: \"m.tok\", file: \"r.tok\" } }"},
           {"- cmd: {Token: {from: [a.tok], values: [5], to: AAEC}}\n",
            "Issue { cmd: Token { from: [\"a.tok\"], values: [5], to: \"AAEC\" } }"},
           // Redeem fields fail as issue, which is tried first, and read as redeem.
           {"- cmd: {Token: {token: rt.tok, account: '" + account + "'}}\n",
            "Redeem { cmd: Token { token: \"rt.tok\", account: [1, 2; 7] } }"},
       }) {
    // Each case rewrites the same batch file.
    r42.file("f.yaml", c.entry);
    // Batch runs refuse with or without --dry-run, since only Get, Find and Query commands are
    // allowed.
    for (const auto& args : {Args{"run", "f.yaml", "batch", "--dry-run"}, Args{"run", "f.yaml", "batch"}}) {
      expect_run(r42.run(args), 1, "", "Error: non Get/Find/Query command in batch " + c.debug + "\n",
                 c.entry + joined(args));
    }
    // Migration runs refuse these commands as well, since they allow only CUD commands.
    expect_run(r42.run({"run", "f.yaml", "migration", "--dry-run"}), 1, "",
               "Error: non CUD command in batch " + c.debug + "\n", c.entry);
  }
  // Command names are case-sensitive: the lower camel form matches no variant and fails as a parse
  // error.
  r42.file("f.yaml", "- cmd: {offlineToken: {file: o.tok}}\n");
  expect_run(r42.run({"run", "f.yaml", "batch", "--dry-run"}), 1, "",
             "Error: data did not match any variant of untagged enum CommandsHelper\n", "lower camel case");
}

}  // namespace
