// The main of a fuzz target's replay program, the form every fuzz target takes in the normal
// build: it hands each file named on the command line, or each file of each folder named, to the
// target's entry point once, as libFuzzer hands over an input (a buffer of exactly the file's
// size), after calling the target's LLVMFuzzerInitialize if it has one. A target that finds a
// fault aborts, which fails the run; so do an unreadable file and a folder without files, so
// that a test over a corpus that has gone missing does not pass on nothing.
//
//   replay_program FILE_OR_FOLDER...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional in a target: the address is null when the target does not define it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The inputs that `path` names, in a fixed order; empty on an error, which has been reported.
std::vector<fs::path> inputs(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return {path};
  std::vector<fs::path> files;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "replay: cannot list %s: %s\n", path.c_str(), ec.message().c_str());
    return {};
  }
  if (files.empty()) std::fprintf(stderr, "replay: no inputs in %s\n", path.c_str());
  std::sort(files.begin(), files.end());
  return files;
}

bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return false;
  }
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  // A buffer of its own, exactly as long as the input, so that a read past its end is one.
  auto data = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), data.get());
  // Named before it runs: when the target aborts, the last name shown is the input at fault.
  std::fprintf(stderr, "Running: %s\n", file.c_str());
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  bool ok = true;
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    auto files = inputs(argv[i]);
    if (files.empty()) ok = false;
    for (const auto& file : files) {
      if (replay(file)) {
        ++count;
      } else {
        ok = false;
      }
    }
  }
  std::fprintf(stderr, "replay: %zu inputs\n", count);
  return ok ? 0 : 1;
}
