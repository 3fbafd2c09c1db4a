/*
 * Writes log-in tokens into a private folder and reads the access token back, wiping each
 * temporary copy of the secret bytes. store_tokens creates the folder chain first and then writes
 * each named file. read_access_token reads the token file from the r42 config folder, trims it and
 * records whether it can go in an HTTP header.
 */
#include "r42/cli/login/token_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/base/http.hpp"
#include "r42/base/utf8.hpp"
#include "r42/signing/private_file.hpp"
#include "r42/signing/secret.hpp"

namespace r42::cli::login {

namespace {

// Creates `folder` and each missing parent, from the top down, 0700 (less what the umask
// takes).
void create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    if (part.empty()) continue;  // the trailing separator
    path /= part;
    // The root needs no creating. An EEXIST path is accepted only when it is a directory;
    // otherwise it is reported as ENOTDIR.
    if (path == path.root_path() || ::mkdir(path.c_str(), 0700) == 0) continue;
    int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (error == EEXIST) error = ENOTDIR;
    throw Error(path.native() + ": " + std::error_code(error, std::generic_category()).message());
  }
}

}  // namespace

void store_tokens(const std::filesystem::path& folder,
                  const std::vector<std::pair<const char*, std::string_view>>& files) {
  create_private_folders(folder);
  for (const auto& [name, token] : files) {
    auto path = folder / name;
    try {
      signing::write_private_file(
          path, std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
    } catch (const std::system_error& e) {
      throw Error(path.native() + ": " + e.code().message());
    }
  }
}

AccessToken::~AccessToken() { signing::cleanse(text.data(), text.size()); }

AccessToken read_access_token() {
  auto bytes = utils::secure_read_file((utils::r42_config_path() / kAccessTokenFile).native());
  std::string whole(bytes.begin(), bytes.end());
  signing::cleanse(bytes.data(), bytes.size());
  bool utf8 = base::utf8::valid(whole);
  AccessToken token;
  // An editor's final line break would otherwise end up in every request's header.
  if (utf8) token.text = std::string(base::utf8::trim(whole));
  // The whole text is wiped before the invalid-UTF-8 throw, so the failure leaves no copy of the
  // secret behind.
  signing::cleanse(whole.data(), whole.size());
  if (!utf8) throw Error("stream did not contain valid UTF-8");
  // Not thrown on here: each caller decides whether a token that is unsafe in a header is fatal.
  token.printable = base::http::header_value_safe(token.text);
  return token;
}

}  // namespace r42::cli::login
