// Helpers for the signing tests: hex fixtures, a captured log, a scratch folder, files and the
// openssl command-line tool.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include "r42/base/base64.hpp"
#include "r42/signing/key_pair.hpp"
#include "r42/testing/hex.hpp"
#include "r42/testing/scratch_dir.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace r42::signing::testing {

using r42::testing::ScratchDir;

inline std::vector<std::uint8_t> unhex(std::string_view hex) { return r42::testing::hex_bytes(hex); }
inline std::string unhex_str(std::string_view hex) { return r42::testing::from_hex(hex); }

// RFC 8032, test 1.
inline constexpr std::string_view kEdSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr std::string_view kEdPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr std::string_view kEdEmptySignatureHex =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
inline const std::string kEdV2Hex =
    "3051020101300506032b657004220420" + std::string(kEdSeedHex) + "812100" + std::string(kEdPublicHex);
inline const std::string kEdV1Hex = "302e020100300506032b657004220420" + std::string(kEdSeedHex);

// A P-256 key in the 138-byte form (as `openssl pkcs8 -topk8 -nocrypt -outform DER` writes it).
inline constexpr std::string_view kP256Head = "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420";
inline constexpr std::string_view kP256ScalarHex = "9929e1f3f9a1f3426354d8e56775ddf3397cb2fe9ff35b2961dce6b6a9fa1592";
inline constexpr std::string_view kP256PointHex =
    "0469c8bdcbad4f0675482823dd5884b3028701a6c7d7b6496aca8699983a1052f1316837490a5d5801a80bb2661018aab26102f6b7fba3a17e10c1e40e583842ae";
inline const std::string kP256Hex =
    std::string(kP256Head) + std::string(kP256ScalarHex) + "a144034200" + std::string(kP256PointHex);

// The two fixture keys as key pairs.
inline KeyPair ed_fixture() { return KeyPair::from_str(base::base64::encode(unhex_str(kEdV2Hex))); }
inline KeyPair p256_fixture() { return KeyPair::from_str(base::base64::encode(unhex_str(kP256Hex))); }

// Records the messages logged under one target while alive.
class LogCapture {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string text;
  };

  explicit LogCapture(const std::string& target = "r42_signing") {
    logger_ = spdlog::get(target);
    if (!logger_) {
      logger_ = std::make_shared<spdlog::logger>(target);
      spdlog::register_logger(logger_);
    }
    sink_ = std::make_shared<Sink>();
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }

  std::vector<Record> records() const {
    std::lock_guard lock(sink_->mutex_);
    return sink_->records;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Record> records;
    using spdlog::sinks::base_sink<std::mutex>::mutex_;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string shell_quote(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs an openssl command; true when it exits with status 0.
inline bool openssl(const std::string& args) {
  int status = std::system(("openssl " + args + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Checks with the openssl command-line tool that `signature` signs exactly `msg` under
// `public_key` (32 raw Ed25519 bytes or an uncompressed P-256 point) and `algorithm` (a
// Signature.Algorithm value: 1 Ed25519, 0 ECDSA P-256 with SHA-256).
inline bool openssl_verifies(std::int32_t algorithm, std::string_view public_key, std::string_view msg,
                             std::string_view signature) {
  ScratchDir dir;
  // SubjectPublicKeyInfo heads for a raw Ed25519 key and an uncompressed P-256 point.
  std::string head = algorithm == 1 ? unhex_str("302a300506032b6570032100")
                                    : unhex_str("3059301306072a8648ce3d020106082a8648ce3d030107034200");
  write_file(dir / "pub", head + std::string(public_key));
  write_file(dir / "msg", msg);
  write_file(dir / "sig", signature);
  return openssl("pkeyutl -verify -pubin -keyform DER -inkey " + shell_quote(dir / "pub") + " -rawin" +
                 (algorithm == 1 ? "" : " -digest sha256") + " -in " + shell_quote(dir / "msg") + " -sigfile " +
                 shell_quote(dir / "sig"));
}

}  // namespace r42::signing::testing
