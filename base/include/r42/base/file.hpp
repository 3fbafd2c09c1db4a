// The one reader of files that a user names (key files, profile and token-task settings, batch
// and migration files, token files). A file is read only when it is a regular file of bounded
// size: the open never blocks (a FIFO or a device in the file's place is refused at once rather
// than waited on or read without end), and what is checked is the open descriptor itself, so
// that nothing can be swapped in between the check and the read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace r42::base {

struct ReadPolicy {
  // The largest file accepted, in bytes.
  std::uint64_t max_size = std::uint64_t{1} << 20;
  // Refuse a file that its group or others may read or write.
  bool owner_only = false;
  // Refuse a symbolic link in the last part of the path.
  bool no_follow = false;
};

// What the open descriptor said about the file that was read.
struct FileInfo {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  std::uint64_t size = 0;
};

// Why a file was not read. The errors of the system come as generic_category codes (their
// messages are strerror's); the refusals of the policy as file_category codes.
enum class FileRefusal { NotRegular = 1, TooLarge, NotOwnerOnly };

const std::error_category& file_category() noexcept;
std::error_code make_error_code(FileRefusal refusal) noexcept;

struct FileError {
  std::error_code code;
  // "No such file or directory", "not a regular file", "larger than 1048576 bytes",
  // "readable or writable by others than its owner".
  std::string message() const;
};

// The whole file as bytes. Memory that held part of the content and is given up while reading
// is wiped first, so that the reader serves secrets too.
tl::expected<std::vector<std::uint8_t>, FileError> read_file_bytes(const std::filesystem::path& path,
                                                                  const ReadPolicy& policy = {},
                                                                  FileInfo* info = nullptr);

// What the file is, when it is one that read_file would read (the same checks, nothing read).
tl::expected<FileInfo, FileError> check_file(const std::filesystem::path& path, const ReadPolicy& policy = {});

// The whole file as text (bytes unchanged).
tl::expected<std::string, FileError> read_file(const std::filesystem::path& path, const ReadPolicy& policy = {},
                                               FileInfo* info = nullptr);

// Everything that an open descriptor gives until its end (standard input: a pipe, a terminal or
// a file from its current offset), held to `max_size` bytes: the first byte beyond it ends the
// read with TooLarge, so that an endless input costs no more than the bound; a file that holds
// more than the bound from its offset on is refused without reading it. For input that is no
// secret: what was read is not wiped.
tl::expected<std::string, FileError> read_descriptor(int fd, std::uint64_t max_size);

// One line from an open descriptor: its bytes up to and including the first "\n", or up to
// the end of the input when no line end comes; empty at the end of the input. A line longer
// than `max_size` bytes is refused with TooLarge. Nothing after the line end is taken, so that
// whoever reads the descriptor next (another process sharing the pipe) finds the rest: input is
// looked at in blocks and only the line is consumed (a file is read from its offset, a pipe
// through tee(2), a socket by peeking); a terminal, which cannot be looked at ahead, is read a
// byte at a time, and other devices, which cannot give bytes back, in blocks.
tl::expected<std::string, FileError> read_line(int fd, std::uint64_t max_size);

}  // namespace r42::base

template <>
struct std::is_error_code_enum<r42::base::FileRefusal> : std::true_type {};
