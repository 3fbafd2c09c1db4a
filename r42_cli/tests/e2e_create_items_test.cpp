// End-to-end tests of `create role`, `role-binding`, `collection-metadata`, `offline-token`,
// `key-pair` and `uuid`: the built r42 against a fake ledger (and a fake Vault) that this test
// process starts on 127.0.0.1, with the documents, transactions, files and output of each.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/base/base64.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/fake_vault.hpp"
#include "r42_process.hpp"
#include "redirected_runs.hpp"
#include "sdk/document.pb.h"
#include "sdk/rbac.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::testing::e2e;

const std::string kU = "00112233-4455-6677-8899-aabbccddeeff";
const std::string kUh = "00112233445566778899aabbccddeeff";

Reply accepted(std::uint64_t tx_id) {
  transaction::TransactionResponse response;
  response.set_tx_id(tx_id);
  return Reply::ok(response);
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The names in `dir` that start with `prefix`, or with "." and `prefix`.
std::set<std::string> names_in(const std::filesystem::path& dir, const std::string& prefix) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(prefix) || name.starts_with("." + prefix)) names.insert(name);
  }
  return names;
}

class CreateItems : public ::testing::Test {
 protected:
  CreateItems() {
    key = r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
    // The fake ledger turns away requests whose signature does not check out, so an accepted
    // create also depends on r42 signing with the key in `k.der`.
    ledger.refuse_bad_signatures(true);
    // Every create transaction is accepted with transaction id 9 unless a test sets another reply
    // with `ledger.on`, as the refused and token cases do.
    ledger.on(tx::CREATE_TRANSACTION.path, accepted(9));
  }

  // Adds the ledger address and the key file to `args`. Commands that need no ledger, such as
  // help, key-pair and uuid, go through `r42.run` directly.
  r42::testing::ProcessResult run(const Args& args) const {
    return r42.run(r42::testing::ledger_args(ledger.address(), "k.der", args));
  }

  // The operations of the signed transaction of call `i`.
  std::vector<r42::sdk::Operation> operations(std::size_t i, const std::string& context_id = "") const {
    auto calls = ledger.calls();
    EXPECT_GT(calls.size(), i);
    // Returns empty after a failed size check instead of indexing past the end, so the caller's
    // ASSERT on the count reports the miss.
    if (calls.size() <= i) return {};
    EXPECT_EQ(calls[i].path, tx::CREATE_TRANSACTION.path);
    EXPECT_TRUE(calls[i].signature_verified);
    auto payload = calls[i].payload<transaction::TransactionRequestPayload>();
    // With the default empty context id, a run without `-c` must send an empty context; `-c 0c`
    // must arrive as the single byte 0x0c, as checked in the collection test.
    EXPECT_EQ(payload.context_id(), context_id);
    const auto& ops = payload.data().document_operations().operations();
    // Copies the operations out, so they outlive the parsed payload.
    return {ops.begin(), ops.end()};
  }

  R42 r42;
  FakeLedger ledger;
  r42::testing::TestKey key;
};

TEST_F(CreateItems, ARoleAndARoleBindingAreInsertedAsGiven) {
  // On success the new id is printed as 32 hex digits, which is `kU` without its dashes, and the
  // heading names the collection written to.
  expect_run(run({"create", "role", "-i", kU, "-r", "rule -c roles -v Read", "-o", "AQID"}), 0, kUh + "\n",
             "Created roles resource:\n", "role");
  auto ops = operations(0);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].insert_document().collection(), "roles");
  EXPECT_EQ(hex_encode(ops[0].insert_document().document()), "0a10" + kUh + "1203010203220a1205726f6c6573220100");

  expect_run(run({"create", "role-binding", "-i", kU, "-r", "0a0b", "--subject", "AQID", "--subjs", "BAU=", "-o", "AQID"}),
             0, kUh + "\n", "Created role-bindings resource:\n", "role binding");
  ops = operations(1);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].insert_document().collection(), "role-bindings");
  EXPECT_EQ(hex_encode(ops[0].insert_document().document()),
            "0a10" + kUh + "1a020a0b2203010203220204053a03010203");

  // Without an owner the signer owns the binding; an existing one is no failure.
  ledger.on(tx::CREATE_TRANSACTION.path, refused(3, "dup"));
  // Reply code 3 makes the ledger refuse this binding, yet the run still exits 0 and only reports
  // that the item exists.
  expect_run(run({"create", "rb", "-r", kU, "-u"}), 0, "", "Item exists already\n", "exists");
  r42::sdk::RoleBinding binding;
  // Index 2 because this is the third request of the test, after the role and the first binding.
  ops = operations(2);
  ASSERT_EQ(ops.size(), 1u);
  ASSERT_TRUE(binding.ParseFromString(ops[0].insert_document().document()));
  // With no `-o`, the owner stored in the binding is the signer's public key, the one from
  // `k.der`.
  EXPECT_EQ(binding.owner(), key.public_key);
  EXPECT_EQ(hex_encode(binding.role()), kUh);
  EXPECT_TRUE(binding.is_universal());
}

TEST_F(CreateItems, RoleCommandLinesThatAreRefused) {
  // Only the second subject is bad, and the run fails with status 1 rather than a usage error; the
  // check at the end of this test shows the ledger is still never called.
  expect_run(run({"create", "role-binding", "-r", "0a0b", "--subject", "AQID", "--subject", "@@"}), 1, "",
             "Error: Invalid byte 64, offset 0.\n", "bad subject");
  // Each of these lines is turned away while the command line is read: status 2, nothing on
  // stdout, and an `error: ` message. The last differs from the accepted role of the first test
  // only in writing the verb as `read`.
  for (const Args& args : {Args{"create", "role", "-i", kU}, Args{"create", "role-binding", "--role", "xyz"},
                           Args{"create", "role-binding", "-r", "0a", "-g", "{}", "-g", "{}"},
                           Args{"create", "role", "-r", "rule -c roles -v read"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  // Not one of the refused runs above reached the ledger.
  EXPECT_TRUE(ledger.calls().empty());

  auto help = r42.run({"create", "role", "--help"});
  EXPECT_NE(help.out.find("Default collections include ledger-accounts (aka \u201c"
                          "account\u201d), account-metadata, roles and role-bindings."),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("E.g.  *-r 'rule -c roles -v Read -v Update -v Delete'*"), std::string::npos) << help.out;
  // `-h` gives a shorter help than `--help`, in which the line `Set rule` must still appear.
  EXPECT_NE(r42.run({"create", "role", "-h"}).out.find("Set rule\n"), std::string::npos);
}

TEST_F(CreateItems, ACollectionIsDefinedWithTheCarriedSchema) {
  // `-c 0c` stands before the subcommand, so it sets the transaction's context id. Nothing is
  // printed on success.
  expect_run(run({"-c", "0c", "create", "collection-metadata", "-n", "c", "-d", "r42.sdk.model.Bank"}), 0, "", "",
             "new");
  auto ops = operations(0, "\x0c");
  ASSERT_EQ(ops.size(), 1u);
  ASSERT_TRUE(ops[0].has_insert_collection());
  const auto& collection = ops[0].insert_collection();
  EXPECT_EQ(collection.name(), "c");
  EXPECT_EQ(collection.descriptor_name(), "r42.sdk.model.Bank");
  // No primary key path was given, so the path `id` is the one expected; no index metadata is
  // expected either.
  EXPECT_EQ(collection.primary_key_path(), "id");
  EXPECT_EQ(collection.index_metadata_size(), 0);
  bool carries_rbac = false;
  // The schema sent along must include the file `sdk/rbac.proto` among its file descriptors.
  for (const auto& file : collection.file_descriptor_set().file()) carries_rbac |= file.name() == "sdk/rbac.proto";
  EXPECT_TRUE(carries_rbac);

  ledger.on(tx::CREATE_TRANSACTION.path, refused(3, "dup"));
  // Refusal code 3 is turned into a notice and exit 0, while code 5 below is an error with exit 1
  // that carries the ledger's message.
  expect_run(run({"create", "collection-metadata", "-n", "c", "-d", "x"}), 0, "", "ignoring existing collection: c\n",
             "exists");
  ledger.on(tx::CREATE_TRANSACTION.path, refused(5, "m"));
  expect_run(run({"create", "collection-metadata", "-n", "c", "-d", "x"}), 1, "", "Error: BadRequest: m\n", "refused");
}

// Reply for offline-token runs, with transaction id 255. With `with_token` false the response has
// no token, which r42 must report as an error.
transaction::TransactionResponse token_reply(bool with_token) {
  transaction::TransactionResponse response;
  response.set_tx_id(255);
  if (with_token) {
    auto& token = *response.mutable_token();
    auto& data = *token.mutable_data();
    data.set_id(1);
    data.set_address("\x01\x02");
    // The length is passed explicitly because the bytes start with a zero byte, where a plain C
    // string would end.
    data.set_account_id(std::string("\x00\x09", 2));
    data.set_value(5);
    auto& signature = *token.mutable_signature();
    signature.set_public_key("\x03");
    signature.set_signature("\x04\x05");
    signature.set_algorithm(transaction::Signature::ED25519);
  }
  return response;
}

// The account id is 32 hex digits, which is 16 bytes, and the amount is 5.
const Args kToken = {"create", "offline-token", "-a", "ca923456000000000000000000000002", "-v", "5"};
// The printed line gives byte fields as decimal lists, so the address bytes 1 and 2 show as `[1,
// 2]` and the account id as `[0, 9]`.
const std::string kTokenLine =
    "OfflineToken { data: Some(Data { id: 1, address: [1, 2], account_id: [0, 9], value: 5, currency: \"\" }), "
    "signature: Some(Signature { public_key: [3], signature: [4, 5], algorithm: Ed25519 }) }\n";

TEST_F(CreateItems, AnOfflineTokenIsPrintedAndKeptInANewFile) {
  ledger.on(tx::CREATE_TRANSACTION.path, Reply::ok(token_reply(true)));
  expect_run(run(kToken), 0, "txn-id: 255\n" + kTokenLine, "", "token");
  // The file name holds the transaction id as 16 lowercase hex digits: 255 becomes
  // `00000000000000ff`.
  const auto file = r42.dir() / "ot-00000000000000ff.tok";
  EXPECT_EQ(contents(file), token_reply(true).token().SerializeAsString());
  // The serialized token must be exactly 25 bytes, with owner-only mode 0600, and no temporary
  // file may be left beside it.
  EXPECT_EQ(contents(file).size(), 25u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(r42.dir().path(), "ot-"), std::set<std::string>{"ot-00000000000000ff.tok"});
  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].signature_verified);
  auto issue = calls[0].payload<transaction::TransactionRequestPayload>().data().create_token();
  // The token is issued to the signer's own public key, and the account id comes back unchanged
  // after a round trip through hex.
  EXPECT_EQ(issue.address(), key.public_key);
  EXPECT_EQ(hex_encode(issue.account_id()), "ca923456000000000000000000000002");
  EXPECT_EQ(issue.value(), 5u);

  // A second token of the same id never replaces the first: its line is printed, and its bytes
  // are kept in the temporary file that the error names.
  auto again = run(kToken);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "txn-id: 255\n" + kTokenLine);
  // The message names the kept file by its path relative to the working folder, starting `./.ot-`.
  EXPECT_TRUE(again.err.starts_with("Error: ./ot-00000000000000ff.tok: File exists; the token is kept in ./.ot-"))
      << again.err;
  EXPECT_EQ(contents(file), token_reply(true).token().SerializeAsString());
  auto names = names_in(r42.dir().path(), "ot-");
  ASSERT_EQ(names.size(), 2u);
  // In a set of strings `.` (0x2E) sorts before `o`, so the first of the two names is the hidden
  // temporary file. The error must name it, and it must hold the same token bytes.
  EXPECT_NE(again.err.find(*names.begin()), std::string::npos) << again.err;
  EXPECT_EQ(contents(r42.dir() / *names.begin()), contents(file));
}

// The token is in its file before anything is printed: output that cannot be written costs no
// token, and the error says where it is.
TEST_F(CreateItems, AnOfflineTokenWhoseOutputFailsIsKeptInItsFile) {
  ledger.on(tx::CREATE_TRANSACTION.path, Reply::ok(token_reply(true)));
  // The run's output goes to a device that is always full, shown by the label and the os error 28.
  // The run fails with status 1, yet the token file is already complete.
  expect_run(r42::testing::run_into_full_disk(r42, r42::testing::ledger_args(ledger.address(), "k.der", kToken)), 1, "",
             "Error: No space left on device (os error 28); the token is kept in ./ot-00000000000000ff.tok\n",
             "/dev/full");
  EXPECT_EQ(contents(r42.dir() / "ot-00000000000000ff.tok"), token_reply(true).token().SerializeAsString());
  EXPECT_EQ(names_in(r42.dir().path(), "ot-"), std::set<std::string>{"ot-00000000000000ff.tok"});
}

TEST_F(CreateItems, NoTokenFileWithoutATokenOrWhenTheFolderTakesNone) {
  ledger.on(tx::CREATE_TRANSACTION.path, Reply::ok(token_reply(false)));
  expect_run(run(kToken), 1, "txn-id: 255\n", "Error: no token returned\n", "no token");
  EXPECT_TRUE(names_in(r42.dir().path(), "ot-").empty());

  // Root ignores the folder's permission bits, so the read-only case below cannot fail for root.
  if (::geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop root";
  // The first run made one call, which is cleared so the empty check at the end speaks only of the
  // read-only run.
  ledger.clear_calls();
  ::chmod(r42.dir().path().c_str(), 0555);
  auto r = run(kToken);
  ::chmod(r42.dir().path().c_str(), 0755);
  expect_run(r, 1, "", "Error: cannot make the token file in the working folder: Permission denied\n", "read-only");
  // No ledger call was made: the token file is created before the ledger is asked, so a folder
  // that cannot take the file costs no transaction.
  EXPECT_TRUE(ledger.calls().empty());
}

// An offline token run whose ledger answers only after a minute: r42 waits with the token's file
// begun. With `unnamed` false, on a system where opening a file with O_TMPFILE fails with
// EOPNOTSUPP. The soft core file limit is raised to the hard one for the start, so that what r42
// does about it shows.
class SlowToken : public CreateItems {
 protected:
  SlowToken() {
    Reply slow = Reply::ok(token_reply(true));
    // The delay keeps r42 waiting on the ledger for far longer than the 20 seconds the tests allow
    // for signalling it.
    slow.delay = std::chrono::minutes(1);
    ledger.on(tx::CREATE_TRANSACTION.path, slow);
  }

  pid_t start(bool unnamed) {
    ledger.clear_calls();
    std::vector<std::string> args = r42::testing::ledger_args(ledger.address(), "k.der", kToken);
    // Only for the executable that makes no unnamed files, `R42_EXE` is placed ahead of the usual
    // arguments.
    if (!unnamed) args.insert(args.begin(), R42_EXE);
    rlimit before {};
    ::getrlimit(RLIMIT_CORE, &before);
    rlimit raised = before;
    // The child inherits the raised soft limit when it starts. The old limit is put back straight
    // after, so this test process keeps its own.
    raised.rlim_cur = before.rlim_max;
    ::setrlimit(RLIMIT_CORE, &raised);
    pid_t pid = r42::testing::start_process(unnamed ? R42_EXE : R42_NO_UNNAMED_FILES_EXE, args, r42.options());
    ::setrlimit(RLIMIT_CORE, &before);
    return pid;
  }
};

// A signal while the ledger is asked leaves no file of the token behind: the file has no name
// until the token is known, or, where the file system makes no unnamed files, its temporary name
// goes with SIGINT and SIGTERM.
TEST_F(SlowToken, ASignalWhileTheLedgerIsAskedLeavesNoTokenFile) {
  struct Case {
    bool unnamed;
    int signal;
  };
  for (const auto& [unnamed, signal] : std::vector<Case>{
           {true, SIGTERM}, {true, SIGINT}, {true, SIGKILL}, {false, SIGTERM}, {false, SIGINT}}) {
    const std::string what = std::string(unnamed ? "unnamed" : "named") + ", signal " + std::to_string(signal);
    pid_t pid = start(unnamed);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ledger.wait_for_calls(1, std::chrono::seconds(20))) << what;
    // While the ledger is asked, the unnamed variant shows no `ot-` entry and the named one shows
    // exactly one, its temporary file.
    EXPECT_EQ(names_in(r42.dir().path(), "ot-").size(), unnamed ? 0u : 1u) << what;
    ::kill(pid, signal);
    auto status = r42::testing::wait_for_exit(pid, std::chrono::seconds(20));
    ASSERT_TRUE(status) << what;
    // The process must end through the very signal sent, not through a normal exit, and leave no
    // `ot-` file of either kind.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << what << ": " << *status;
    EXPECT_TRUE(names_in(r42.dir().path(), "ot-").empty()) << what;
  }
}

// "Max core file size" of /proc/<pid>/limits: the soft and the hard limit as written there.
std::string core_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max core file size")) continue;
    // Skips the 18 characters of `Max core file size`; the next two fields are the soft and hard
    // limit, for example `0 0`. An empty string means the line was not found.
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

TEST_F(SlowToken, AProcessThatHoldsAKeyWritesNoCoreFile) {
  rlimit limit {};
  ::getrlimit(RLIMIT_CORE, &limit);
  // With a hard limit of 0 the child would show `0 0` whatever r42 does, so the check could not
  // tell anything.
  if (limit.rlim_max == 0) GTEST_SKIP() << "core files are off for this process and its children already";
  pid_t pid = start(true);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ledger.wait_for_calls(1, std::chrono::seconds(20)));
  // `start` raised the soft limit to the hard one, so `0 0` here means r42 lowered both limits for
  // itself while holding the key.
  EXPECT_EQ(core_limits(pid), "0 0");
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(r42::testing::wait_for_exit(pid, std::chrono::seconds(20)));
}

// The public key of a PKCS#8 DER document of `type`, as OpenSSL derives it from the private
// key; none when the document does not read as such a key. OpenSSL reads no Ed25519 document of
// version 2 (seed and public key), so that one is taken apart here and checked to carry the
// public key that belongs to its seed.
std::optional<std::string> public_key_of(const std::string& der, int type) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, &EVP_PKEY_free);
  std::string embedded;
  if (type == EVP_PKEY_ED25519) {
    static const std::string head("\x30\x51\x02\x01\x01\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
    static const std::string middle("\x81\x21\x00", 3);
    // Only the 83-byte form is accepted for Ed25519: a fixed 16-byte head, the 32-byte seed at
    // offset 16, three fixed bytes at 48, and the 32-byte public key from offset 51 to the end.
    // Any other length, including a shorter document without the public key, gives none.
    if (der.size() != 83 || !der.starts_with(head) || der.substr(48, 3) != middle) return std::nullopt;
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(der.data()) + 16, 32));
    embedded = der.substr(51);
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())), &PKCS8_PRIV_KEY_INFO_free);
    // For other key types the document is parsed as generic PKCS#8; a parse failure leaves `key`
    // empty and gives none below.
    if (info) key.reset(EVP_PKCS82PKEY(info.get()));
  }
  if (!key || EVP_PKEY_get_base_id(key.get()) != type) return std::nullopt;
  // 65 bytes fit the largest public key asked for, the 65-byte P-256 key of the test below;
  // Ed25519 gives 32.
  unsigned char buf[65];
  std::size_t len = sizeof buf;
  bool ok = type == EVP_PKEY_ED25519
                ? EVP_PKEY_get_raw_public_key(key.get(), buf, &len) == 1
                : EVP_PKEY_get_octet_string_param(key.get(), "pub", buf, sizeof buf, &len) == 1;
  std::string public_key(reinterpret_cast<const char*>(buf), len);
  // For Ed25519 the public key inside the document must equal the one derived from its seed.
  if (!ok || (!embedded.empty() && embedded != public_key)) return std::nullopt;
  return public_key;
}

TEST_F(CreateItems, KeyPairsInEveryFormWithAndWithoutAFile) {
  struct Case {
    std::string algorithm;
    int type;
    std::size_t public_size;
  };
  // Each algorithm is checked both printed and in a file, and must have a public key of the given
  // size.
  for (const auto& c : std::vector<Case>{{"ed25519", EVP_PKEY_ED25519, 32}, {"p256", EVP_PKEY_EC, 65}}) {
    // Without a file the document itself is printed, base64 by default.
    auto r = r42.run({"create", "key-pair", "-a", c.algorithm});
    EXPECT_EQ(r.status, 0) << c.algorithm;
    EXPECT_EQ(r.err, "key pair is:\n");
    ASSERT_TRUE(r.out.ends_with("\n"));
    // The trailing newline is removed before decoding; the decoder throws on text that is not
    // base64.
    auto der = r42::base::base64::decode_or_throw(r.out.substr(0, r.out.size() - 1));
    EXPECT_TRUE(public_key_of(std::string(der.begin(), der.end()), c.type)) << c.algorithm;

    // With a file only the public key is printed, in the format asked for.
    const std::string name = c.algorithm + ".der";
    r = r42.run({"create", "key-pair", "-a", c.algorithm, "--file-path", name, "-f", "hex-str"});
    EXPECT_EQ(r.status, 0) << c.algorithm;
    EXPECT_EQ(r.err, "created key pair file: \"" + name + "\"\npublic key is:\n");
    auto public_key = public_key_of(contents(r42.dir() / name), c.type);
    ASSERT_TRUE(public_key) << c.algorithm;
    EXPECT_EQ(public_key->size(), c.public_size);
    EXPECT_EQ(r.out, hex_encode(*public_key) + "\n");
    EXPECT_EQ(mode_of(r42.dir() / name), 0600u);

    // A key file that the program writes is one that it signs with.
    ledger.clear_calls();
    // The new file is used as the signing key of a real create, so a key the program writes must
    // be one it can sign with.
    auto signed_run = r42.run(r42::testing::ledger_args(ledger.address(), name, {"create", "rb", "-r", "0a"}));
    EXPECT_EQ(signed_run.status, 0) << signed_run.err;
    ASSERT_EQ(ledger.calls().size(), 1u);
    EXPECT_TRUE(ledger.calls()[0].signature_verified);

    // An existing path is never replaced and nothing is printed.
    const std::string before = contents(r42.dir() / name);
    // `--path` here and `--fp` below are other spellings of the file option. A run that fails
    // writes nothing to stdout and leaves the existing file byte for byte as it was.
    r = r42.run({"create", "kp", "-a", c.algorithm, "--path", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(name + ": File exists"), std::string::npos) << r.err;
    EXPECT_EQ(contents(r42.dir() / name), before);
    // A missing parent folder is not created, and the run fails.
    r = r42.run({"create", "kp", "-a", c.algorithm, "--fp", "missing/k.der"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing/k.der: No such file or directory"), std::string::npos) << r.err;
  }

  for (const auto& [format, shape] : std::vector<std::pair<std::string, std::string>>{
           {"int-array", "[48, "}, {"hex-array", "[0x30, "}, {"base64", "M"}}) {
    auto r = r42.run({"create", "key-pair", "-a", "ed25519", "-f", format});
    EXPECT_EQ(r.status, 0) << format;
    EXPECT_TRUE(r.out.starts_with(shape)) << r.out;
  }

  // A UUID is no key form: the heading and the file come first, then the failure.
  expect_run(r42.run({"create", "key-pair", "-a", "p256", "-f", "uuid"}), 1, "",
             "key pair is:\nError: Unsupported format\n", "uuid");
  // The key file is written before the format is refused, so `u.der` exists although the run
  // fails.
  expect_run(r42.run({"create", "key-pair", "-a", "p256", "-f", "uuid", "--file-path", "u.der"}), 1, "",
             "created key pair file: \"u.der\"\npublic key is:\nError: Unsupported format\n", "uuid, file");
  EXPECT_TRUE(std::filesystem::exists(r42.dir() / "u.der"));
}

TEST_F(CreateItems, WithAVaultSignerItsPublicKeyIsPrintedAndNoFileWritten) {
  r42::testing::FakeVault vault("vault-token");
  vault.add_key("signer", r42::testing::FakeVault::KeyType::ed25519);
  auto public_key = vault.public_key("signer");
  const Args vault_args = {"--vault-addr", vault.address(), "--vault-token", "vault-token", "--vault-key-name", "signer"};
  auto with_vault = [&](const Args& args) {
    Args all = vault_args;
    all.insert(all.end(), args.begin(), args.end());
    return r42.run(all);
  };
  // With a Vault signer, the `-a p256` and `--file-path` options do not change the result: the
  // Vault key's public key is printed, nothing goes to stderr, and no file is made.
  expect_run(with_vault({"create", "key-pair", "-a", "p256", "-f", "hex-str", "--file-path", "v.der"}), 0,
             hex_encode(std::string(public_key.begin(), public_key.end())) + "\n", "", "vault");
  EXPECT_FALSE(std::filesystem::exists(r42.dir() / "v.der"));
  expect_run(with_vault({"create", "key-pair", "-a", "p256", "-f", "uuid"}), 1, "", "Error: Unsupported format\n",
             "vault uuid");
}

TEST_F(CreateItems, UuidsAreNewVersion4Ids) {
  auto r = r42.run({"create", "uuid", "-m", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::set<std::string> lines;
  std::size_t start = 0;
  // Splits the output at each newline; a last line without a newline is never read, which the
  // check on `start` after the loop catches.
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = r.out.substr(start, end - start);
    ASSERT_EQ(line.size(), 36u) << line;
    // A version 4 UUID has `4` at position 14 and one of `8`, `9`, `a` or `b` at position 19; only
    // lowercase hex digits and dashes may appear.
    EXPECT_EQ(line[14], '4') << line;
    EXPECT_NE(std::string("89ab").find(line[19]), std::string::npos) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef-"), std::string::npos) << line;
    lines.insert(line);
  }
  EXPECT_EQ(start, r.out.size());
  // Three lines that differ, so the `-m 3` ids are not repeats.
  EXPECT_EQ(lines.size(), 3u);
  auto one = r42.run({"create", "u"});
  // One id by default: 36 characters plus a newline gives 37.
  EXPECT_EQ(one.out.size(), 37u);
  expect_run(r42.run({"create", "uuid", "-m", "0"}), 0, "", "", "none");
}

TEST_F(CreateItems, AMigrationSendsRolesBindingsAndCollectionsInOneTransaction) {
  // One YAML file creates a role, a binding and a collection with the same values as the single
  // commands of the first test.
  r42.file("m.yaml",
           "- create:\n    role: {id: " + kU + ", owner: AQID, rule: [{collection: roles, verbs: [Read]}]}\n"
           "- create:\n    roleBinding: {id: " + kU + ", role: 0a0b, subject: [AQID, BAU=], owner: AQID, "
           "is_universal: false}\n"
           "- create:\n    collectionMetadata: {name: c, descriptor: r42.sdk.model.Bank}\n");
  expect_run(run({"-c", "0a", "run", "m.yaml", "migration"}), 0, "", "", "migration");
  auto ops = operations(0, "\x0a");
  ASSERT_EQ(ops.size(), 3u);
  // The documents must be byte for byte those sent by `create role` and `create role-binding`, and
  // all three creates must travel in one transaction with context 0x0a.
  EXPECT_EQ(hex_encode(ops[0].insert_document().document()), "0a10" + kUh + "1203010203220a1205726f6c6573220100");
  EXPECT_EQ(hex_encode(ops[1].insert_document().document()), "0a10" + kUh + "1a020a0b2203010203220204053a03010203");
  EXPECT_EQ(ops[2].insert_collection().name(), "c");
  EXPECT_EQ(ops[2].insert_collection().primary_key_path(), "id");

  // The kinds that write no document stay out of migrations, but dry runs show them.
  r42.file("u.yaml", "- create:\n    uuid: {multiple: 2}\n");
  // A uuid entry makes the migration fail with status 1, while a dry run only prints the entry in
  // its debug form.
  expect_run(run({"run", "u.yaml", "migration"}), 1, "", "Error: Not supported\n", "uuid");
  expect_run(r42.run({"run", "u.yaml", "migration", "--dry-run"}), 0,
             "creating: Uuid {\n    multiple: Some(\n        2,\n    ),\n}\n", "", "dry run");
  // Only the first migration reached the ledger; the uuid run and the dry run sent nothing.
  EXPECT_EQ(ledger.calls().size(), 1u);
}

}  // namespace
