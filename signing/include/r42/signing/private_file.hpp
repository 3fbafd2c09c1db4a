// Writing files that hold secrets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace r42::signing {

class TemporaryName;

// Replaces the file at `path` with `data`, with the permission bits `mode` exactly, whatever
// the umask: by default readable and writable by the owner only (0600). The bytes go to a
// synced file in the same folder, unnamed where the file system allows it, which gets a
// temporary name only to be renamed over `path`; the folder is synced after it. A failed write
// leaves the old file as it was and nothing behind; SIGINT or SIGTERM while the temporary name
// exists remove it before the process ends. Throws std::system_error with the operating
// system's error.
void write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                        mode_t mode = 0600);

// write_private_file for a file that holds no secret: the new content takes the permission
// bits of the regular file it replaces (set-user-id, set-group-id and sticky bits aside), and a
// new file, or one that replaces something other than a regular file, gets `new_mode`.
void replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t new_mode);

// Creates the file at `path` holding `data`, readable and writable by the owner only (0600,
// whatever the umask), for what must never be lost to a second write: keys, tokens. Whatever
// stands at `path` already (a file, a folder, a link) is left as it is and the write fails
// with EEXIST. The bytes go to a synced unnamed file in the same folder that is linked in place
// only while the name is free, and the folder is synced after it, so a crash or a signal leaves
// either the whole file or none. Where the file system makes no unnamed files, a named
// temporary file takes its place, which SIGINT and SIGTERM remove before the process ends. On
// failure nothing of the write is left behind. Throws
// std::system_error with the operating system's error, its text naming the path
// ("keys/ops.der: File exists").
void write_new_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);
void write_new_private_file(const std::filesystem::path& path, std::string_view data);

// write_new_private_file in two steps, for a file whose name and content are known only after
// something that cannot be undone (a token the ledger issues): the file is begun first, so
// that a folder that refuses it fails before that step, and filled and put in place later. It
// has no name until then where the file system allows, so that nothing is left behind whatever
// ends the process; else its temporary name is removed by SIGINT and SIGTERM.
class NewPrivateFile {
 public:
  // An empty file without a name, or the temporary file "<prefix>XXXXXX", in `folder` (0600,
  // whatever the umask). Throws std::system_error with the operating system's error, its text
  // naming the folder.
  NewPrivateFile(const std::filesystem::path& folder, std::string_view prefix);
  // Removes the temporary file unless it was put in place or kept.
  ~NewPrivateFile();
  NewPrivateFile(const NewPrivateFile&) = delete;
  NewPrivateFile& operator=(const NewPrivateFile&) = delete;

  // Writes `data` to the file, syncs it, gives it the name `path` (in the same folder) only
  // while that name is free, and syncs the folder. Throws std::system_error, its text naming
  // `path` ("ot-01.tok: File exists"). When the write failed part way, nothing is left; once the
  // whole content was written and synced, it is kept under a temporary name that kept() gives,
  // so that what it holds is not lost with the name. Call once.
  void place(const std::filesystem::path& path, std::span<const std::uint8_t> data);
  void place(const std::filesystem::path& path, std::string_view data);

  // The temporary file that a failed place() left holding the whole content.
  const std::optional<std::string>& kept() const { return kept_; }

 private:
  int fd_ = -1;
  std::filesystem::path folder_;
  std::string prefix_;
  // The name of the file where it has one.
  std::unique_ptr<TemporaryName> named_;
  std::optional<std::string> kept_;
};

}  // namespace r42::signing
