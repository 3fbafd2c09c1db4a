#include "r42/signing/private_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "temporary_name.hpp"

namespace r42::signing {

namespace {

[[noreturn]] void fail(int error) { throw std::system_error(error, std::generic_category()); }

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

// --- Files without a name ---------------------------------------------------------------
//
// A file made with O_TMPFILE has no name until it is linked into its folder, so a process that
// dies while writing it leaves nothing behind, whatever kills it.

// The error of an open(O_TMPFILE) that says the folder's file system (or the kernel) cannot
// make unnamed files, rather than that the folder is wrong.
bool unnamed_refused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// An unnamed file in `dir` with exactly `mode`: its descriptor, or the negated error.
int make_unnamed(const std::filesystem::path& dir, mode_t mode) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -errno;
  if (::fchmod(fd, mode) != 0) {
    int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

// What link_unnamed returns when neither way of linking is open to this process.
constexpr int kCannotLink = -1;

// Gives the unnamed file `fd` the name `to`, only while `to` is free (EEXIST otherwise); 0, the
// error, or kCannotLink. The descriptor's entry under /proc links it; without /proc mounted,
// AT_EMPTY_PATH does, which needs CAP_DAC_READ_SEARCH and otherwise fails with ENOENT.
int link_unnamed(int fd, const char* to) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  if (::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0) return 0;
  return errno == ENOENT ? kCannotLink : errno;
}

// --- Named temporary files -------------------------------------------------------------

// Creates the empty file of a fresh armed name in `dir` with exactly `mode`; its descriptor, or
// the negated error with nothing left behind.
int create_armed(TemporaryName& tmp, const std::filesystem::path& dir, std::string_view prefix, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!tmp.arm(dir, prefix)) return -ENAMETOOLONG;
    int fd = ::open(tmp.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      int error = errno;
      tmp.disarm();  // nothing was made, or the name is another file's
      if (error == EEXIST) continue;
      return -error;
    }
    if (::fchmod(fd, mode) != 0) {
      int error = errno;
      ::close(fd);
      tmp.remove();
      return -error;
    }
    return fd;
  }
  return -EEXIST;
}

// Links the unnamed file `fd` under a fresh armed name in `dir`; 0, the error or kCannotLink.
int link_armed(TemporaryName& tmp, int fd, const std::filesystem::path& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!tmp.arm(dir, prefix)) return ENAMETOOLONG;
    int linked = link_unnamed(fd, tmp.name().c_str());
    if (linked == 0) return 0;
    tmp.disarm();
    if (linked != EEXIST) return linked;
  }
  return EEXIST;
}

std::string temporary_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }

// The content of a replacement, put in place of `path` under a temporary name; the rename is
// left to the caller. Through an unnamed file where the folder allows one, so the name exists
// only for the rename.
void write_temporary(TemporaryName& tmp, const std::filesystem::path& path, std::span<const std::uint8_t> data,
                     mode_t mode) {
  if (!path.has_filename()) fail(EISDIR);
  const auto dir = path.parent_path();
  int fd = make_unnamed(dir, mode);
  if (fd >= 0) {
    int error = fill(fd, data);
    if (error == 0) error = link_armed(tmp, fd, dir, temporary_prefix(path));
    ::close(fd);
    if (error == 0) return;
    if (error != kCannotLink) fail(error);
  } else if (!unnamed_refused(-fd)) {
    fail(-fd);
  }
  fd = create_armed(tmp, dir, temporary_prefix(path), mode);
  if (fd < 0) fail(-fd);
  int error = fill(fd, data);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    tmp.remove();
    fail(error);
  }
}

// Replaces the file at `path` by `data` with exactly `mode`, and syncs the folder.
void replace(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode) {
  TemporaryName tmp;
  write_temporary(tmp, path, data, mode);
  if (::rename(tmp.name().c_str(), path.c_str()) != 0) {
    int error = errno;
    tmp.remove();
    fail(error);
  }
  tmp.disarm();
  // The new content is in place; only its name may not survive a crash yet.
  if (int error = sync_folder(path.parent_path())) fail(error);
}

// Creates `path` holding `data` (0600) through an unnamed file: 0, the error, or kCannotLink
// when this folder or process allows no unnamed file, and nothing was made.
int create_unnamed(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  int fd = make_unnamed(path.parent_path(), 0600);
  if (fd < 0) return unnamed_refused(-fd) ? kCannotLink : -fd;
  int error = fill(fd, data);
  if (error == 0) error = link_unnamed(fd, path.c_str());
  ::close(fd);
  return error;
}

// The same through a named temporary file, which SIGINT and SIGTERM remove.
int create_named(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  TemporaryName tmp;
  int fd = create_armed(tmp, path.parent_path(), temporary_prefix(path), 0600);
  if (fd < 0) return -fd;
  int error = fill(fd, data);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = place_new(tmp.name(), path);
  if (error != 0) {
    tmp.remove();
    return error;
  }
  tmp.disarm();
  return 0;
}

}  // namespace

void write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode) {
  replace(path, data, mode);
}

void replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t new_mode) {
  struct stat st {};
  // Only the permission bits carry over: a set-id bit stays with the content it was set for.
  mode_t mode = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 0777 : new_mode;
  replace(path, data, mode);
}

void write_new_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  auto fail_at = [&](int error) { throw std::system_error(error, std::generic_category(), path.string()); };
  if (!path.has_filename()) fail_at(EISDIR);
  int error = create_unnamed(path, data);
  if (error == kCannotLink) error = create_named(path, data);
  if (error != 0) fail_at(error);
  if (int synced = sync_folder(path.parent_path())) {
    // The command fails, so the file it reports as not written must not stay.
    ::unlink(path.c_str());
    fail_at(synced);
  }
}

void write_new_private_file(const std::filesystem::path& path, std::string_view data) {
  write_new_private_file(path, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

NewPrivateFile::NewPrivateFile(const std::filesystem::path& folder, std::string_view prefix)
    : folder_(folder), prefix_(prefix) {
  auto fail_at = [&](int error) { throw std::system_error(error, std::generic_category(), folder.string()); };
  fd_ = make_unnamed(folder, 0600);
  if (fd_ >= 0) return;
  // Whatever kept the unnamed file from being made, the named way is tried: it works where the
  // file system refuses unnamed files, and elsewhere its error says what is wrong with the
  // folder in the usual words (a folder that was removed gives EPERM to O_TMPFILE, ENOENT to a
  // named file).
  named_ = std::make_unique<TemporaryName>();
  fd_ = create_armed(*named_, folder, prefix, 0600);
  if (fd_ < 0) {
    int error = -fd_;
    named_.reset();
    fail_at(error);
  }
}

NewPrivateFile::~NewPrivateFile() {
  if (fd_ >= 0) ::close(fd_);
  if (named_) named_->remove();
}

void NewPrivateFile::place(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  auto fail_at = [&](int error) { throw std::system_error(error, std::generic_category(), path.string()); };
  if (fd_ < 0) fail_at(EBADF);
  const int fd = std::exchange(fd_, -1);
  int error = fill(fd, data);
  if (named_) {
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      named_->remove();
      named_.reset();
      fail_at(error);
    }
    error = place_new(named_->name(), path);
    if (error != 0) kept_ = named_->name();
    // Placed or kept: either way the file is no longer one to remove.
    named_->disarm();
    named_.reset();
  } else {
    if (error == 0) {
      error = link_unnamed(fd, path.c_str());
      if (error == kCannotLink) {
        // Neither way of linking is open to this process: the content goes the named way.
        error = create_named(path, data);
      } else if (error != 0) {
        // The whole content is in the file: a free name of its own keeps it.
        for (int attempt = 0; attempt < 100 && !kept_; ++attempt) {
          auto name = fresh_name(folder_, prefix_);
          int linked = link_unnamed(fd, name.c_str());
          if (linked == 0) kept_ = std::move(name);
          if (linked != 0 && linked != EEXIST) break;
        }
      }
    }
    // Without a name, the file goes with its descriptor.
    ::close(fd);
  }
  if (error != 0) fail_at(error);
  // The file is whole and in place; only its name may not survive a crash yet.
  if (int synced = sync_folder(path.parent_path())) fail_at(synced);
}

void NewPrivateFile::place(const std::filesystem::path& path, std::string_view data) {
  place(path, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

}  // namespace r42::signing
