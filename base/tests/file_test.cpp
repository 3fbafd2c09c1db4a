#include "r42/base/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "r42/testing/scratch_dir.hpp"

namespace r42::base {
namespace {

void write(const std::filesystem::path& path, const std::string& content, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

TEST(ReadFile, ReadsARegularFileWhole) {
  testing::ScratchDir dir;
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

}  // namespace
}  // namespace r42::base
