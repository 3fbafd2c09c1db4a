/*
 * Tests create_key_pair for both key kinds, the Ed25519 one and the other. Each run checks three
 * things: the size of the returned public key, the size of the written file, and the quoted path
 * reported on the stream. When creation fails, it must throw SigningError, print nothing and leave
 * any existing file byte for byte as it was.
 */
#include "r42/cli/utils/key_pair.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "r42/signing/error.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::cli::utils {
namespace {

// Reads the whole file in binary mode, so the comparison below sees exact bytes; an unopenable
// file yields an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CreateKeyPair, WritesTheFileAndReportsItsQuotedPath) {
  r42::testing::ScratchDir scratch;
  const auto& dir = scratch.path();
  for (bool ed25519 : {true, false}) {
    // The name holds a double quote and a backslash so the report must escape them: `ed"b\c` is
    // printed as `"…/ed\"b\\c"` followed by a line end.
    std::string name = std::string(ed25519 ? "ed" : "p") + "\"b\\c";
    std::string path = (dir / name).string();
    std::ostringstream err;
    auto public_key = create_key_pair(path, ed25519, err);
    EXPECT_EQ(public_key.size(), ed25519 ? 32u : 65u);
    EXPECT_EQ(std::filesystem::file_size(path), ed25519 ? 83u : 138u);
    EXPECT_EQ(err.str(), "created key pair file: \"" + dir.string() + (ed25519 ? "/ed" : "/p") + "\\\"b\\\\c\"\n");

    std::ostringstream quiet;
    // The parent directory "missing" does not exist, so creation fails before anything is written
    // or reported.
    EXPECT_THROW(create_key_pair((dir / "missing" / "k").string(), ed25519, quiet), signing::SigningError);
    EXPECT_EQ(quiet.str(), "");
    // A second key never replaces the first.
    auto first = contents(path);
    EXPECT_THROW(create_key_pair(path, ed25519, quiet), signing::SigningError);
    EXPECT_EQ(contents(path), first);
    EXPECT_EQ(quiet.str(), "");
  }
}

}  // namespace
}  // namespace r42::cli::utils
