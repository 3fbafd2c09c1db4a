/*
 * Tests the bounded readers: read_file for paths and its refusals, read_descriptor for whole
 * descriptors, and read_line, which must leave the bytes after the newline for the next reader.
 * Inputs come from scratch files, kernel files, devices, pipes filled by a thread, and socket
 * pairs, so each reader runs on descriptors that can and cannot seek.
 */
#include "r42/base/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "r42/testing/scratch_dir.hpp"

namespace r42::base {
namespace {

// The mode is set after writing, so the file ends up with exactly this mode whatever the umask was
// at creation.
void write(const std::filesystem::path& path, const std::string& content, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

TEST(ReadFile, ReadsARegularFileWhole) {
  testing::ScratchDir dir;
  // More than 200 000 bytes ending in a null and a 0xff byte show that the read is binary and not
  // cut at any byte value.
  std::string content(200'000, 'x');
  content += std::string("\0\xff", 2);
  write(dir / "f", content);
  FileInfo info;
  EXPECT_EQ(read_file(dir / "f", {}, &info), content);
  EXPECT_EQ(info.size, content.size());
  EXPECT_TRUE(S_ISREG(info.mode));
  EXPECT_EQ(read_file_bytes(dir / "f").value().size(), content.size());
}

// Files of the kernel report the size 0 and still have content.
TEST(ReadFile, ReadsAFileWhoseSizeIsNotKnownBeforehand) {
  auto text = read_file("/proc/self/status");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("Name:"), std::string::npos);
  // With a bound of 10 the same file is refused, so the bound is enforced while reading, not only
  // from the reported size.
  EXPECT_EQ(read_file("/proc/self/status", {.max_size = 10}).error().code, FileRefusal::TooLarge);
}

// Each refusal comes at once: nothing waits for a writer of a FIFO or reads a device without end.
TEST(ReadFile, RefusesWhatIsNoRegularFileOfBoundedSize) {
  testing::ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  write(dir / "big", std::string(1001, 'b'));
  write(dir / "shared", "s", 0640);
  write(dir / "exact", std::string(1000, 'e'));
  std::filesystem::create_symlink(dir / "exact", dir / "link");
  struct Case {
    std::filesystem::path path;
    ReadPolicy policy;
    std::error_code expected;
    std::string message;
  };
  const ReadPolicy bounded{.max_size = 1000};
  const std::error_code none;
  // An empty expected code marks a path that must read. The 1000-byte bound accepts exactly 1000
  // and refuses 1001. owner_only refuses mode 0640 and accepts 0600. no_follow fails on the
  // symlink with the loop error, which the default follows.
  for (const auto& c : std::vector<Case>{
           {dir / "missing", {}, std::make_error_code(std::errc::no_such_file_or_directory), "No such file or directory"},
           {dir / "fifo", {}, FileRefusal::NotRegular, "not a regular file"},
           {"/dev/zero", {}, FileRefusal::NotRegular, "not a regular file"},
           {dir / "folder", {}, std::make_error_code(std::errc::is_a_directory), "Is a directory"},
           {dir / "big", bounded, FileRefusal::TooLarge, "the file is larger than allowed"},
           {dir / "exact", bounded, none, ""},
           {dir / "shared", {.owner_only = true}, FileRefusal::NotOwnerOnly,
            "readable or writable by others than its owner"},
           {dir / "shared", {}, none, ""},
           {dir / "exact", {.owner_only = true}, none, ""},
           {dir / "link", {.no_follow = true}, std::make_error_code(std::errc::too_many_symbolic_link_levels),
            "Too many levels of symbolic links"},
           {dir / "link", {}, none, ""},
       }) {
    auto got = read_file(c.path, c.policy);
    if (!c.expected) {
      EXPECT_TRUE(got) << c.path << ": " << got.error().message();
      continue;
    }
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().code, c.expected) << c.path;
    EXPECT_EQ(got.error().message(), c.message) << c.path;
  }
}

// The read end of a pipe that a thread fills with `content` and then closes.
class Feed {
 public:
  // The writer starts at once; content larger than the pipe buffer makes it block until the reader
  // drains it.
  explicit Feed(std::string content) : content_(std::move(content)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    writer_ = std::thread([this, w = fds[1]] {
      // A reader that stops early makes the write fail rather than end the test.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      std::string_view rest = content_;
      while (!rest.empty()) {
        ssize_t n = ::write(w, rest.data(), rest.size());
        if (n <= 0) break;  // the reader went away
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(w);
    });
  }
  // The read end is closed before the join, so a writer still blocked on a full pipe gets an error
  // and the join cannot hang.
  ~Feed() {
    ::close(read_);
    writer_.join();
  }
  int fd() const { return read_; }

 private:
  std::string content_;
  int read_;
  std::thread writer_;
};

TEST(ReadDescriptor, ReadsToTheEndWithinTheBound) {
  std::string big(300'000, 'x');
  {
    Feed feed(big);
    // Content exactly at the bound is accepted; a bound one byte smaller refuses it.
    EXPECT_EQ(read_descriptor(feed.fd(), big.size()), big);
  }
  {
    Feed feed(big);
    EXPECT_EQ(read_descriptor(feed.fd(), big.size() - 1).error().code, FileRefusal::TooLarge);
  }
  Feed empty("");
  EXPECT_EQ(read_descriptor(empty.fd(), 10), "");
  // Input without end stops at the bound.
  int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  // /dev/zero never ends, so only the 1 MiB bound stops the read.
  EXPECT_EQ(read_descriptor(zero, 1 << 20).error().code, FileRefusal::TooLarge);
  ::close(zero);
  // An invalid descriptor gives the system's bad_file_descriptor code rather than a refusal.
  EXPECT_EQ(read_descriptor(-1, 10).error().code, std::errc::bad_file_descriptor);
}

// One line is taken and what follows is left to the next reader, from every kind of input.
TEST(ReadLine, TakesExactlyOneLine) {
  const std::string longer(200'000, 'l');  // beyond one look ahead
  struct Case {
    std::string input;
    std::string line;
  };
  const std::vector<Case> cases{
      {"hello\nworld\n", "hello\n"},
      {"\nrest", "\n"},
      {longer + "\nrest\n", longer + "\n"},
      {"no line end", "no line end"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // rest holds what must still be unread after the line, and read_descriptor checks it.
    std::string rest = c.input.substr(c.line.size());
    {
      Feed pipe(c.input);
      EXPECT_EQ(read_line(pipe.fd(), 1 << 20), c.line) << "pipe: " << c.input.substr(0, 20);
      EXPECT_EQ(read_descriptor(pipe.fd(), 1 << 20), rest) << "pipe: " << c.input.substr(0, 20);
    }
    testing::ScratchDir dir;
    write(dir / "in", "skipped" + c.input);
    int file = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    // Starting at offset 7, past the "skipped" prefix, shows that read_line begins at the current
    // offset and leaves it just after the line.
    ASSERT_EQ(::lseek(file, 7, SEEK_SET), 7);
    EXPECT_EQ(read_line(file, 1 << 20), c.line) << "file: " << c.input.substr(0, 20);
    EXPECT_EQ(read_descriptor(file, 1 << 20), rest) << "file: " << c.input.substr(0, 20);
    ::close(file);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The writer shuts its side for writing, so the final read_descriptor sees the end of input
    // instead of waiting.
    std::thread writer([&] {
      ::send(pair[1], c.input.data(), c.input.size(), MSG_NOSIGNAL);
      ::shutdown(pair[1], SHUT_WR);
    });
    EXPECT_EQ(read_line(pair[0], 1 << 20), c.line) << "socket: " << c.input.substr(0, 20);
    EXPECT_EQ(read_descriptor(pair[0], 1 << 20), rest) << "socket: " << c.input.substr(0, 20);
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST(ReadLine, RefusesALineBeyondTheBound) {
  {
    // The bound counts the newline: 99 letters and a newline make exactly 100 and are accepted,
    // while 100 letters and a newline are refused.
    Feed exact(std::string(99, 'a') + "\nb");
    EXPECT_EQ(read_line(exact.fd(), 100), std::string(99, 'a') + "\n");
  }
  {
    Feed over(std::string(100, 'a') + "\n");
    EXPECT_EQ(read_line(over.fd(), 100).error().code, FileRefusal::TooLarge);
  }
  {
    // 3 MiB without a newline is refused once the 1 MiB bound is reached; the Feed destructor then
    // closes the read end, so the writer stops.
    Feed endless(std::string(3 << 20, 'a'));
    EXPECT_EQ(read_line(endless.fd(), 1 << 20).error().code, FileRefusal::TooLarge);
  }
  int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  EXPECT_EQ(read_line(zero, 1 << 20).error().code, FileRefusal::TooLarge);
  ::close(zero);
}

}  // namespace
}  // namespace r42::base
