#include "r42/base/file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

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
template <typename Buffer>
void grow(Buffer& buf, std::size_t size) {
  Buffer bigger(size, 0);
  std::copy(buf.begin(), buf.end(), bigger.begin());
  ::explicit_bzero(buf.data(), buf.size());
  buf.swap(bigger);
}

// Reads `fd` to its end into a buffer of `initial` bytes (at least one) that grows as needed,
// refusing more than `max_size` bytes: one byte more than the expected size is asked for, so
// that the end shows at once, and input that goes on is still held to the bound.
template <typename Buffer>
tl::expected<Buffer, FileError> read_to_end(int fd, std::uint64_t max_size, std::size_t initial) {
  Buffer buf(initial, 0);
  std::size_t len = 0;
  auto fail = [&](auto error) {
    ::explicit_bzero(buf.data(), buf.size());
    return error;
  };
  while (true) {
    if (len == buf.size()) {
      if (len > max_size) return fail(refusal(FileRefusal::TooLarge));
      grow(buf, std::min<std::uint64_t>(buf.size() * 2, max_size + 1));
    }
    ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error(errno));
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  if (len > max_size) return fail(refusal(FileRefusal::TooLarge));
  ::explicit_bzero(buf.data() + len, buf.size() - len);
  buf.resize(len);
  return buf;
}

// Opens the file and checks the open descriptor against the policy.
tl::expected<FileInfo, FileError> open_checked(const std::filesystem::path& path, const ReadPolicy& policy, Fd& fd) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (policy.no_follow ? O_NOFOLLOW : 0);
  fd.fd = ::open(path.c_str(), flags);
  if (fd.fd < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return refusal(FileRefusal::NotRegular);
  if (policy.owner_only && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return refusal(FileRefusal::NotOwnerOnly);
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > policy.max_size) return refusal(FileRefusal::TooLarge);
  return FileInfo{st.st_dev, st.st_ino, st.st_mode, size};
}

template <typename Buffer>
tl::expected<Buffer, FileError> read_regular_file(const std::filesystem::path& path, const ReadPolicy& policy,
                                                  FileInfo* info) {
  Fd fd{-1};
  auto checked = open_checked(path, policy, fd);
  if (!checked) return tl::unexpected(checked.error());
  if (info) *info = *checked;

  // A regular file does not block; the flag is cleared all the same for file systems that
  // would take it as a request.
  ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  return read_to_end<Buffer>(fd.fd, policy.max_size, static_cast<std::size_t>(checked->size) + 1);
}

// How much of a line is looked at, and taken, at a time.
constexpr std::size_t kLineBlock = 65536;

// Input of unknown length, gathered in blocks: memory is taken once for what arrives and the
// whole is copied once at the end, rather than grown (and copied, and wiped) again and again.
class Blocks {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  // Free space at the end, at least one byte.
  char* space(std::size_t& room) {
    if (blocks_.empty() || used_ == kBlock) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
      used_ = 0;
    }
    room = kBlock - used_;
    return blocks_.back().get() + used_;
  }
  void commit(std::size_t n) {
    used_ += n;
    total_ += n;
  }
  std::uint64_t size() const { return total_; }
  // The last byte taken.
  char back() const { return blocks_.back()[used_ - 1]; }

  std::string take() {
    std::string whole;
    whole.reserve(total_);
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      whole.append(blocks_[i].get(), i + 1 < blocks_.size() ? kBlock : used_);
      blocks_[i].reset();
    }
    blocks_.clear();
    return whole;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

// Waits until `fd`, set non-blocking by its owner, has input.
void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, -1);
}

// Reads up to `size` bytes, retrying after interruptions and waiting on a non-blocking
// descriptor; 0 at the end, -1 with errno set on failure.
ssize_t read_some(int fd, char* buf, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    wait_readable(fd);
  }
}

// Looks at what a descriptor holds next without taking it: 0 at the end of the input, -1 with
// errno set on failure, and -2 when this descriptor cannot be looked at ahead.
class Peek {
 public:
  explicit Peek(int fd, mode_t mode) : fd_(fd), mode_(mode) {}
  ~Peek() {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  Peek(const Peek&) = delete;
  Peek& operator=(const Peek&) = delete;

  ssize_t operator()(char* buf, std::size_t size) {
    if (S_ISREG(mode_)) {
      off_t at = ::lseek(fd_, 0, SEEK_CUR);
      if (at < 0) return -2;
      while (true) {
        ssize_t n = ::pread(fd_, buf, size, at);
        if (n >= 0 || errno != EINTR) return n;
      }
    }
    if (S_ISSOCK(mode_)) {
      while (true) {
        ssize_t n = ::recv(fd_, buf, size, MSG_PEEK);
        if (n >= 0) return n;
        if (errno == ENOTSOCK) return -2;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        wait_readable(fd_);
      }
    }
    if (S_ISFIFO(mode_)) return peek_pipe(buf, size);
    return -2;
  }

 private:
  // tee(2) copies what the pipe holds into a pipe of our own without taking it from the first;
  // the copy is read back from ours.
  ssize_t peek_pipe(char* buf, std::size_t size) {
    if (pipe_[0] < 0 && ::pipe2(pipe_, O_CLOEXEC) != 0) return -1;
    ssize_t n;
    while (true) {
      n = ::tee(fd_, pipe_[1], size, 0);
      if (n >= 0) break;
      if (errno == EINVAL) return -2;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return -1;
      wait_readable(fd_);
    }
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      ssize_t m = read_some(pipe_[0], buf + got, static_cast<std::size_t>(n) - got);
      if (m <= 0) return -1;
      got += static_cast<std::size_t>(m);
    }
    return n;
  }

  int fd_;
  mode_t mode_;
  int pipe_[2] = {-1, -1};
};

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
  return read_regular_file<std::vector<std::uint8_t>>(path, policy, info);
}

tl::expected<FileInfo, FileError> check_file(const std::filesystem::path& path, const ReadPolicy& policy) {
  Fd fd{-1};
  return open_checked(path, policy, fd);
}

tl::expected<std::string, FileError> read_file(const std::filesystem::path& path, const ReadPolicy& policy,
                                               FileInfo* info) {
  return read_regular_file<std::string>(path, policy, info);
}

tl::expected<std::string, FileError> read_descriptor(int fd, std::uint64_t max_size) {
  // A file says how much is left: more than the bound is refused without reading it.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && st.st_size > at && static_cast<std::uint64_t>(st.st_size - at) > max_size) {
      return refusal(FileRefusal::TooLarge);
    }
  }
  Blocks input;
  while (true) {
    std::size_t room = 0;
    char* at = input.space(room);
    ssize_t n = read_some(fd, at, room);
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    input.commit(static_cast<std::size_t>(n));
    if (input.size() > max_size) return refusal(FileRefusal::TooLarge);
  }
  return input.take();
}

tl::expected<std::string, FileError> read_line(int fd, std::uint64_t max_size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error(errno);
  Peek peek(fd, st.st_mode);
  // A terminal hands over what was typed and cannot be looked at ahead.
  const bool bytewise = ::isatty(fd) == 1;
  Blocks line;
  std::string block(bytewise ? 0 : kLineBlock, '\0');
  while (true) {
    // How much to take: up to the line end when it is in sight, else all that was seen. What
    // cannot be looked at ahead is read a byte at a time (a terminal) or in blocks (a device,
    // whose bytes read past the line end cannot go back anyway).
    ssize_t seen = bytewise ? -2 : peek(block.data(), block.size());
    if (seen == -1) return system_error(errno);
    if (seen == 0) break;
    std::size_t take = bytewise ? 1 : kLineBlock;
    if (seen > 0) {
      const void* nl = std::memchr(block.data(), '\n', static_cast<std::size_t>(seen));
      take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - block.data()) + 1
                : static_cast<std::size_t>(seen);
    }
    std::size_t room = 0;
    char* at = line.space(room);
    // One byte beyond the bound is enough to refuse the line.
    take = static_cast<std::size_t>(std::min<std::uint64_t>({take, room, max_size + 1 - line.size()}));
    ssize_t n = read_some(fd, at, take);
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    // A device may have given more than the line: what follows its end is dropped.
    if (const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(n))) {
      n = static_cast<const char*>(nl) - at + 1;
    }
    line.commit(static_cast<std::size_t>(n));
    if (line.size() > max_size) return refusal(FileRefusal::TooLarge);
    if (line.back() == '\n') break;
  }
  return line.take();
}

}  // namespace r42::base
