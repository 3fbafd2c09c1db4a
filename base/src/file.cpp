#include "r42/base/file.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace r42::base {

namespace {

class FileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "r42 file"; }
  std::string message(int code) const override {
    switch (static_cast<FileRefusal>(code)) {
      case FileRefusal::NotRegular: return "not a regular file";
      case FileRefusal::TooLarge: return "the file is larger than allowed";
      case FileRefusal::NotOwnerOnly: return "readable or writable by others than its owner";
    }
    return "unknown file error";
  }
};

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

tl::unexpected<FileError> system_error(int error) {
  return tl::unexpected(FileError{std::error_code(error, std::generic_category())});
}

tl::unexpected<FileError> refusal(FileRefusal r) { return tl::unexpected(FileError{make_error_code(r)}); }

// Replaces `buf` with a larger copy, wiping the old memory.
void grow(std::vector<std::uint8_t>& buf, std::size_t size) {
  std::vector<std::uint8_t> bigger(size);
  std::copy(buf.begin(), buf.end(), bigger.begin());
  ::explicit_bzero(buf.data(), buf.size());
  buf.swap(bigger);
}

}  // namespace

const std::error_category& file_category() noexcept {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileRefusal refusal) noexcept {
  return {static_cast<int>(refusal), file_category()};
}

std::string FileError::message() const { return code.message(); }

tl::expected<std::vector<std::uint8_t>, FileError> read_file_bytes(const std::filesystem::path& path,
                                                                  const ReadPolicy& policy, FileInfo* info) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (policy.no_follow ? O_NOFOLLOW : 0);
  Fd fd{::open(path.c_str(), flags)};
  if (fd.fd < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return refusal(FileRefusal::NotRegular);
  if (policy.owner_only && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return refusal(FileRefusal::NotOwnerOnly);
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > policy.max_size) return refusal(FileRefusal::TooLarge);
  if (info) *info = FileInfo{st.st_dev, st.st_ino, st.st_mode, size};

  // A regular file does not block; the flag is cleared all the same for file systems that
  // would take it as a request.
  ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);

  // One byte more than the size, to see the end at once; a file that grows while it is read
  // is still held to the bound.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(size) + 1);
  std::size_t len = 0;
  auto fail = [&](auto error) {
    ::explicit_bzero(buf.data(), buf.size());
    return error;
  };
  while (true) {
    if (len == buf.size()) {
      if (len > policy.max_size) return fail(refusal(FileRefusal::TooLarge));
      grow(buf, std::min<std::uint64_t>(buf.size() * 2, policy.max_size + 1));
    }
    ssize_t n = ::read(fd.fd, buf.data() + len, buf.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error(errno));
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  if (len > policy.max_size) return fail(refusal(FileRefusal::TooLarge));
  ::explicit_bzero(buf.data() + len, buf.size() - len);
  buf.resize(len);
  return buf;
}

tl::expected<std::string, FileError> read_file(const std::filesystem::path& path, const ReadPolicy& policy,
                                               FileInfo* info) {
  auto bytes = read_file_bytes(path, policy, info);
  if (!bytes) return tl::unexpected(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  ::explicit_bzero(bytes->data(), bytes->size());
  return text;
}

}  // namespace r42::base
