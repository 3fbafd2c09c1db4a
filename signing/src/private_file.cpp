#include "r42/signing/private_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace r42::signing {

namespace {

[[noreturn]] void fail(int error) { throw std::system_error(error, std::generic_category()); }

// Makes the empty file "<prefix>XXXXXX" in `dir` with exactly `mode`; its descriptor, or the
// error with nothing left behind.
int make_temporary(const std::filesystem::path& dir, std::string_view prefix, mode_t mode, std::string& name) {
  name = (dir / (std::string(prefix) + "XXXXXX")).string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -errno;
  if (::fchmod(fd, mode) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return -error;
  }
  return fd;
}

// Writes the whole of `data` to `fd` and syncs it; 0 or the error. The descriptor stays open.
int fill(int fd, std::span<const std::uint8_t> data) {
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno != EINTR) return errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Writes `data` to a new temporary file in the folder of `path` with exactly `mode`, synced and
// closed, and returns its name. On failure the temporary file is gone and the error is thrown.
std::string write_temporary(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode) {
  if (!path.has_filename()) fail(EISDIR);
  std::string tmp;
  int fd = make_temporary(path.parent_path(), "." + path.filename().string() + ".", mode, tmp);
  if (fd < 0) fail(-fd);
  int error = fill(fd, data);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(tmp.c_str());
    fail(error);
  }
  return tmp;
}

// Gives the file `from` the name `to` only while `to` is free; 0 or the error. Where the file
// system cannot rename that way, a hard link does the same.
int place_new(const std::string& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Makes the folder's entries durable; 0 or the error. A folder whose file system cannot sync
// folders counts as synced.
int sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

void write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode) {
  std::string tmp = write_temporary(path, data, mode);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(tmp.c_str());
    fail(error);
  }
}

void write_new_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  auto fail_at = [&](int error) { throw std::system_error(error, std::generic_category(), path.string()); };
  std::string tmp;
  try {
    tmp = write_temporary(path, data, 0600);
  } catch (const std::system_error& e) {
    fail_at(e.code().value());
  }
  if (int error = place_new(tmp, path)) {
    ::unlink(tmp.c_str());
    fail_at(error);
  }
  if (int error = sync_folder(path.parent_path())) {
    // The command fails, so the file it reports as not written must not stay.
    ::unlink(path.c_str());
    fail_at(error);
  }
}

void write_new_private_file(const std::filesystem::path& path, std::string_view data) {
  write_new_private_file(path, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

NewPrivateFile::NewPrivateFile(const std::filesystem::path& folder, std::string_view prefix) {
  fd_ = make_temporary(folder, prefix, 0600, tmp_);
  if (fd_ < 0) {
    int error = -fd_;
    tmp_.clear();
    throw std::system_error(error, std::generic_category(), folder.string());
  }
}

NewPrivateFile::~NewPrivateFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

void NewPrivateFile::place(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  auto fail_at = [&](int error) { throw std::system_error(error, std::generic_category(), path.string()); };
  if (fd_ < 0 || tmp_.empty()) fail_at(EBADF);
  int error = fill(fd_, data);
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) fail_at(error);  // the destructor removes the partial file
  if (int placed = place_new(tmp_, path)) {
    kept_ = std::exchange(tmp_, {});
    fail_at(placed);
  }
  tmp_.clear();
  // The file is whole and in place; only its name may not survive a crash yet.
  if (int synced = sync_folder(path.parent_path())) fail_at(synced);
}

void NewPrivateFile::place(const std::filesystem::path& path, std::string_view data) {
  place(path, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

}  // namespace r42::signing
