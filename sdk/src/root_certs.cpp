#include "r42/sdk/root_certs.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "r42/base/file.hpp"
#include "r42/base/trust_store.hpp"
#include "r42/sdk/error.hpp"

namespace r42::sdk {

namespace {

// Gathers the PEM certificate blocks of the files it is given, each certificate once. The
// blocks are taken as text; the TLS library reads them when a connection is made (parsing them
// here as well would double the cost of every start-up).
struct Collector {
  std::set<std::string> seen;  // the base64 body of every certificate taken
  std::string pem;
  bool first_only = false;  // stop at the first certificate

  // Why the certificate file was refused: it is no regular file of a sane size.
  std::optional<std::string> refused;

  bool done() const { return first_only && !seen.empty(); }

  // A file that cannot be read is passed over, as OpenSSL does; `named`, the certificate file,
  // is refused when it is no regular file of a sane size (a FIFO would never end the read, a
  // device never end it either).
  void add_file(const std::string& path, bool named = false) {
    if (done()) return;
    auto read = base::read_file(path, {.max_size = base::kMaxTrustFileSize});
    if (!read) {
      if (named) refused = base::trust_file_problem(path);
      return;
    }
    const std::string& text = *read;
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
      auto body_start = at + kBegin.size();
      auto end = text.find(kEnd, body_start);
      if (end == std::string::npos) return;
      std::string body;
      for (std::size_t i = body_start; i < end; ++i) {
        char c = text[i];
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
      }
      at = end + kEnd.size();
      if (body.empty() || !seen.insert(body).second) continue;
      pem.append(kBegin).append("\n");
      for (std::size_t i = 0; i < body.size(); i += 64) pem.append(body, i, 64).append("\n");
      pem.append(kEnd).append("\n");
      if (done()) return;
    }
  }
};

// A name under which OpenSSL's certificate folders hold a certificate: the subject hash in eight
// hex digits, ".", a number ("5ad8a5d6.0").
bool hashed_name(std::string_view name) {
  auto dot = name.find('.');
  if (dot != 8 || dot + 1 >= name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = i < 8 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 8 || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// The certificates of the file and of the hashed names in the folders, as OpenSSL looks them up.
void collect(Collector& c, const std::string& file, const std::string& dir) {
  if (!file.empty()) c.add_file(file, true);
  for (std::size_t at = 0; at <= dir.size() && !c.done();) {
    auto end = dir.find(':', at);
    if (end == std::string::npos) end = dir.size();
    std::string folder = dir.substr(at, end - at);
    at = end + 1;
    if (folder.empty()) continue;
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), last; !ec && it != last; it.increment(ec)) {
      if (hashed_name(it->path().filename().native())) files.push_back(it->path().native());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) c.add_file(f);
  }
}

}  // namespace

std::shared_ptr<const RootCerts> RootCerts::system() {
  auto trust = base::trust_locations();
  auto roots = std::make_shared<RootCerts>(trust.file.value_or(""), trust.dir.value_or(""));
  Collector probe;
  probe.first_only = true;
  collect(probe, roots->file_, roots->dir_);
  if (probe.refused) {
    R42Error::raise(R42Error(
        TransportError(TransportError::Kind::Transport, std::make_exception_ptr(std::runtime_error(*probe.refused)))));
  }
  if (probe.seen.empty()) {
    R42Error::raise(R42Error(TransportError(TransportError::Kind::Transport,
                                            std::make_exception_ptr(std::runtime_error("no native certs found")))));
  }
  return roots;
}

const std::string& RootCerts::pem() const {
  std::call_once(once_, [this] {
    Collector all;
    collect(all, file_, dir_);
    pem_ = std::move(all.pem);
  });
  return pem_;
}

}  // namespace r42::sdk
