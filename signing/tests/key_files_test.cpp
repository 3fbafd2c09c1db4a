// New key pairs and their files, checked against the openssl command-line tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <system_error>

#include "r42/base/base64.hpp"
#include "r42/signing/key_pair.hpp"
#include "r42/signing/private_file.hpp"
#include "support.hpp"
#include "../src/temporary_name.hpp"

namespace r42::signing {
namespace {

using testing::openssl;
using testing::read_file;
using testing::ScratchDir;
using testing::shell_quote;
using testing::unhex_str;
using testing::write_file;

// Keeps the permission bits plus set-id and sticky bits; a failed stat is recorded as a test
// failure and leaves the mode 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Restores the umask when it goes.
struct Umask {
  // umask returns the previous mask, and the destructor puts it back, so no test's mask leaks into
  // the next.
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// With the umask at 0, a resulting mode of 0600 shows that the writer sets owner-only permissions
// itself.
TEST(NewKeyPair, WritesThe83And138ByteDocuments) {
  ScratchDir dir;
  Umask permissive(0);
  struct Case {
    std::string name;
    std::function<std::string(const std::filesystem::path&)> create;  // returns the public key
    std::size_t size;
    std::string prefix;
    KeyPair::Kind kind;
  };
  for (const auto& c : {
           // Only the fixed head of each document is compared, because the key material after it
           // is fresh on every run.
           Case{"ed25519", [](const auto& p) { return std::string(Ed25519::new_key_pair(p).public_key()); }, 83,
                unhex_str("3051020101300506032b657004220420"), KeyPair::Kind::Ed25519},
           Case{"p256", [](const auto& p) { return std::string(P256::new_key_pair(p).public_key()); }, 138,
                unhex_str("308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420"),
                KeyPair::Kind::P256},
       }) {
    // Each case writes exactly one file, so the folder must end up holding just these two.
    auto path = dir / c.name;
    auto public_key = c.create(path);
    auto doc = read_file(path);
    ASSERT_EQ(doc.size(), c.size) << c.name;
    EXPECT_EQ(doc.substr(0, c.prefix.size()), c.prefix) << c.name;
    EXPECT_EQ(mode_of(path), 0600u) << c.name;
    // The public key closes the document and reads back from its base64 form.
    EXPECT_EQ(doc.substr(doc.size() - public_key.size()), public_key);
    // Round-trips the file through base64 and from_str, the same path that a stored key takes.
    auto key = KeyPair::from_str(r42::base::base64::encode(doc));
    EXPECT_EQ(key.kind(), c.kind);
    EXPECT_EQ(key.public_key(), public_key);
  }
  // Nothing else was left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The exportable forms hand back the document in memory together with the key pair, and write no
// file.
TEST(NewKeyPair, ExportableReturnsTheDocument) {
  auto [ed_doc, ed] = Ed25519::new_key_pair_exportable();
  EXPECT_EQ(ed_doc.size(), 83u);
  EXPECT_EQ(Ed25519::from_pkcs8(ed_doc.span()).public_key(), ed.public_key());
  auto [p_doc, p] = P256::new_key_pair_exportable();
  EXPECT_EQ(p_doc.size(), 138u);
  EXPECT_EQ(P256::from_pkcs8(p_doc.span()).public_key(), p.public_key());
  // The P-256 public key is the 65-byte uncompressed point, whose first byte is 0x04.
  EXPECT_EQ(p.public_key().size(), 65u);
  EXPECT_EQ(p.public_key()[0], '\x04');
  // Two new keys differ.
  EXPECT_NE(Ed25519::new_key_pair_exportable().second.public_key(), ed.public_key());
}

TEST(NewKeyPair, FailsWithIoAndLeavesNothingBehind) {
  ScratchDir dir;
  // The error names the kind of failure; its cause names the path.
  auto expect_io = [](auto&& create, std::string_view text, const std::filesystem::path& path) {
    try {
      create();
      ADD_FAILURE() << "no error";
    } catch (const SigningError& e) {
      EXPECT_EQ(e.kind(), SigningError::Kind::Io);
      EXPECT_EQ(e.what(), "io error: " + std::string(text));
      try {
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no cause";
      } catch (const std::system_error& cause) {
        EXPECT_EQ(cause.what(), path.string() + ": " + std::string(text));
      }
    }
  };
  // A missing parent directory fails with ENOENT for both key kinds.
  expect_io([&] { Ed25519::new_key_pair(dir / "missing" / "key"); }, "No such file or directory",
            dir / "missing" / "key");
  expect_io([&] { P256::new_key_pair(dir / "missing" / "key"); }, "No such file or directory",
            dir / "missing" / "key");

  // Whatever stands at the path already stays as it was, byte for byte and mode for mode.
  write_file(dir / "old.der", "old key\n");
  ::chmod((dir / "old.der").c_str(), 0640);
  // An existing file is never replaced; the test checks afterwards that its bytes and its 0640
  // mode are untouched.
  expect_io([&] { Ed25519::new_key_pair(dir / "old.der"); }, "File exists", dir / "old.der");
  expect_io([&] { P256::new_key_pair(dir / "old.der"); }, "File exists", dir / "old.der");
  EXPECT_EQ(read_file(dir / "old.der"), "old key\n");
  EXPECT_EQ(mode_of(dir / "old.der"), 0640u);
  std::filesystem::create_directory(dir / "taken");
  // A directory at the path counts as existing and is refused.
  expect_io([&] { Ed25519::new_key_pair(dir / "taken"); }, "File exists", dir / "taken");
  std::filesystem::create_symlink("nowhere", dir / "link");
  // A dangling symlink counts as existing too and is not followed, so its target "nowhere" is
  // never created.
  expect_io([&] { Ed25519::new_key_pair(dir / "link"); }, "File exists", dir / "link");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
  // Three entries remain, old.der, taken and link, and the refused directory stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taken"));
}

TEST(NewPrivateFile, CreatesOwnerOnlyFilesAndNeverReplacesOne) {
  ScratchDir dir;
  // A resulting mode of 0600 under this mask shows the mode is set regardless of the umask.
  Umask strict(0277);  // would leave the owner unable to write
  // The explicit length keeps the NUL and 0xff bytes, which a C-string constructor would cut at
  // the NUL.
  const std::string content("\x00token\xff", 7);
  write_new_private_file(dir / "t.tok", content);
  EXPECT_EQ(read_file(dir / "t.tok"), content);
  EXPECT_EQ(mode_of(dir / "t.tok"), 0600u);
  // Empty content still creates the file, with length zero.
  write_new_private_file(dir / "empty.tok", std::string_view());
  EXPECT_EQ(read_file(dir / "empty.tok"), "");

  try {
    write_new_private_file(dir / "t.tok", std::string_view("other"));
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    // A second write to the same name fails with file_exists, keeps the first content and leaves
    // no temporary file, so only two entries remain.
    EXPECT_EQ(e.code(), std::errc::file_exists);
    EXPECT_EQ(e.what(), (dir / "t.tok").string() + ": File exists");
  }
  EXPECT_EQ(read_file(dir / "t.tok"), content);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(NewPrivateFile, TheTwoStepWriterBeginsFirstAndKeepsAWholeContentItCannotPlace) {
  ScratchDir dir;
  Umask strict(0277);
  auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };
  try {
    // Construction opens the file in the given directory, so a missing directory fails before any
    // content is supplied.
    NewPrivateFile refused(dir / "missing", ".t-");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.what(), (dir / "missing").string() + ": No such file or directory");
  }
  {
    // Begun, the file has no name yet: nothing could outlive the process.
    NewPrivateFile abandoned(dir.path(), ".t-");
    EXPECT_EQ(entries(), 0);
  }
  EXPECT_EQ(entries(), 0);

  const std::string content("\x00token\xff", 7);
  {
    NewPrivateFile file(dir.path(), ".t-");
    // On success the content sits at the target name and kept() is empty.
    file.place(dir / "t.tok", content);
    EXPECT_FALSE(file.kept());
  }
  EXPECT_EQ(read_file(dir / "t.tok"), content);
  EXPECT_EQ(mode_of(dir / "t.tok"), 0600u);
  EXPECT_EQ(entries(), 1);

  NewPrivateFile second(dir.path(), ".t-");
  try {
    // When the target exists, place throws and keeps the whole content under the temporary name;
    // kept() gives that path, with owner-only mode.
    second.place(dir / "t.tok", std::string_view("other"));
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.what(), (dir / "t.tok").string() + ": File exists");
  }
  EXPECT_EQ(read_file(dir / "t.tok"), content);
  ASSERT_TRUE(second.kept());
  EXPECT_EQ(read_file(*second.kept()), "other");
  EXPECT_EQ(mode_of(*second.kept()), 0600u);
  EXPECT_EQ(entries(), 2);
}

// write_private_file always forces 0600, even over a readable file. replace_file keeps an existing
// file's mode without its set-id bits (06755 becomes 0755), and gives a new file the mode passed
// in (0640 here).
TEST(ReplacedFiles, SecretsStayOwnerOnlyAndOtherFilesKeepTheModeTheyHad) {
  ScratchDir dir;
  Umask permissive(0);
  auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  struct Case {
    const char* name;
    mode_t before;  // 0: no file there
    bool secret;
    mode_t after;
  };
  for (const auto& c : {
           Case{"a token over a readable one", 0644, true, 0600},
           Case{"a new token", 0, true, 0600},
           Case{"an owner-only contract", 0600, false, 0600},
           Case{"a contract that others may read", 0644, false, 0644},
           Case{"a read-only contract", 0400, false, 0400},
           Case{"set-id bits stay behind", 06755, false, 0755},
           Case{"a new contract", 0, false, 0640},
       }) {
    auto path = dir / "f";
    // remove returns false without throwing when the file is absent, so every case starts from the
    // same empty path.
    std::filesystem::remove(path);
    if (c.before != 0) {
      write_file(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), c.before), 0) << c.name;
    }
    if (c.secret) {
      write_private_file(path, bytes("new"));
    } else {
      replace_file(path, bytes("new"), 0640);
    }
    EXPECT_EQ(read_file(path), "new") << c.name;
    EXPECT_EQ(mode_of(path), c.after) << c.name;
  }
  // A link is replaced by a file of the new mode; what it pointed at stays as it was.
  write_file(dir / "target", "old");
  ::chmod((dir / "target").c_str(), 0604);
  std::filesystem::create_symlink("target", dir / "link");
  // The result takes the given mode 0640 rather than the target's 0604, and the target keeps its
  // content.
  replace_file(dir / "link", bytes("new"), 0640);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(mode_of(dir / "link"), 0640u);
  EXPECT_EQ(read_file(dir / "target"), "old");
  EXPECT_EQ(mode_of(dir / "target"), 0604u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// In a child process: arms a temporary name, gives a file that name and raises `signal`.
// Returns how the child ended and what the folder holds after it.
struct SignalledChild {
  // Status as filled in by waitpid; it stays -1 when fork fails.
  int status;
  // Names left in the folder after the child has ended.
  std::vector<std::string> left;
};

// Child exit codes: 3 when arm fails, 4 when the file cannot be created or written, and 0 once the
// armed scope is left. If fork fails, status -1 and an empty list are returned without waiting.
SignalledChild raise_while_armed(const std::filesystem::path& dir, int signal, bool ignored) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Setting SIG_IGN before arm checks that arming leaves an ignored signal ignored.
    if (ignored) ::signal(signal, SIG_IGN);
    {
      TemporaryName name;
      if (!name.arm(dir, ".key.")) ::_exit(3);
      // O_EXCL makes the open fail rather than reuse an existing file under the armed name.
      int fd = ::open(name.name().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || ::write(fd, "secret", 6) != 6) ::_exit(4);
      ::raise(signal);
      ::close(fd);
    }
    // Gone with the object: the signal acts as it did before.
    ::_exit(0);
  }
  SignalledChild out{-1, {}};
  if (pid < 0) return out;
  ::waitpid(pid, &out.status, 0);
  // Listed only after waitpid, so any cleanup done as the child died has already finished.
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.left.push_back(e.path().filename().string());
  return out;
}

// With the default disposition, the child must still die from the signal itself (WIFSIGNALED with
// the same signal), and the armed file must be gone.
TEST(TemporaryName, SigintAndSigtermRemoveTheFileAndStillEndTheProcess) {
  for (int signal : {SIGINT, SIGTERM}) {
    ScratchDir dir;
    auto ended = raise_while_armed(dir.path(), signal, false);
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == signal) << signal << ": " << ended.status;
    EXPECT_EQ(ended.left, std::vector<std::string>{}) << signal;
  }
  // A signal the process ignores stays ignored, and the file stays for its writer to finish.
  ScratchDir dir;
  // When ignored, the raise does nothing, the child exits normally with 0, and the file remains
  // under its ".key." prefix followed by six more characters.
  auto ended = raise_while_armed(dir.path(), SIGTERM, true);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
  ASSERT_EQ(ended.left.size(), 1u);
  EXPECT_EQ(ended.left[0].substr(0, 5), ".key.");
  EXPECT_EQ(ended.left[0].size(), 11u);
}

// Round-trips keys and signatures through the openssl command-line tool; openssl returns false
// when the tool reports failure.
TEST(OpensslInterop, ReadsOurKeysAndVerifiesOurSignatures) {
  ScratchDir dir;
  // The explicit length keeps the NUL and 0xff bytes in the 18-byte payload.
  const std::string payload("\x0a\x03\x01\x02\x03\x12\x00 payload \xff", 18);
  write_file(dir / "payload", payload);

  // P-256: OpenSSL reads our 138-byte file as it stands.
  auto p = P256::new_key_pair(dir / "p256.der");
  ASSERT_TRUE(openssl("pkey -inform DER -in " + shell_quote(dir / "p256.der") + " -pubout -outform DER -out " +
                      shell_quote(dir / "p256.pub")));
  auto spki = read_file(dir / "p256.pub");
  // The public SPKI ends with the 65-byte point, so its tail must equal our public key.
  EXPECT_EQ(spki.substr(spki.size() - 65), p.public_key());

  // Ed25519: OpenSSL 3.0 does not read the version 2 form, so it derives the public key
  // from the seed in a version 1 document.
  auto ed = Ed25519::new_key_pair(dir / "ed.der");
  auto doc = read_file(dir / "ed.der");
  // Our document's 16-byte head is followed by the 32-byte seed at offsets 16 to 47; that seed is
  // placed after a version 1 head.
  write_file(dir / "ed1.der", unhex_str("302e020100300506032b657004220420") + doc.substr(16, 32));
  ASSERT_TRUE(openssl("pkey -inform DER -in " + shell_quote(dir / "ed1.der") + " -pubout -outform DER -out " +
                      shell_quote(dir / "ed.pub")));
  auto ed_spki = read_file(dir / "ed.pub");
  EXPECT_EQ(ed_spki.substr(ed_spki.size() - 32), ed.public_key());
  // In our 83-byte document the last 32 bytes, from offset 51, are the same public key.
  EXPECT_EQ(ed_spki.substr(ed_spki.size() - 32), doc.substr(51));

  struct Case {
    const Signer& signer;
    std::string pub, digest;
  };
  // P-256 signatures are checked over a SHA-256 digest, while Ed25519 signs the raw message, so
  // only P-256 passes -digest.
  for (const auto& [signer, pub, digest] : {Case{p, "p256.pub", " -digest sha256"}, Case{ed, "ed.pub", ""}}) {
    write_file(dir / "sig", signer.sign(payload));
    std::string verify = "pkeyutl -verify -pubin -keyform DER -inkey " + shell_quote(dir / pub) + " -rawin" + digest +
                         " -in " + shell_quote(dir / "payload") + " -sigfile " + shell_quote(dir / "sig");
    EXPECT_TRUE(openssl(verify)) << pub;
    // A payload changed by one byte must fail verification; the original is then restored for the
    // next case.
    write_file(dir / "payload", payload + "x");
    EXPECT_FALSE(openssl(verify)) << pub;
    write_file(dir / "payload", payload);
  }
}

}  // namespace
}  // namespace r42::signing
