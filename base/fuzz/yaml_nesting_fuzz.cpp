// Holds the YAML nesting scan against the YAML reader: for every text, the scan counts at least
// as many levels as the reader's parser opens. The parser's depth is taken from the collections
// it reports, up to where it stops or refuses the text (what it has read ahead by then is what
// the scan must bound).
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "r42/base/nesting.hpp"

namespace {

// The deepest the parser's collections go.
class Depth : public YAML::EventHandler {
 public:
  std::size_t deepest() const { return deepest_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    open();
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override { open(); }
  void OnMapEnd() override { --depth_; }

 private:
  void open() {
    if (++depth_ > deepest_) deepest_ = depth_;
  }

  std::size_t depth_ = 0;
  std::size_t deepest_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Depth depth;
  std::istringstream in(text);
  try {
    // The parser can report empty documents without end on some broken texts: a few are enough.
    YAML::Parser parser(in);
    for (int documents = 0; documents < 8 && parser.HandleNextDocument(depth); ++documents) {
    }
  } catch (const YAML::Exception&) {
    // Refused: the levels it opened before count all the same.
  }
  if (depth.deepest() > 0 && !r42::base::yaml_too_deep(text, depth.deepest() - 1)) {
    std::fprintf(stderr, "yaml_nesting_fuzz: the parser opens %zu levels, the scan counts fewer\n", depth.deepest());
    std::abort();
  }
  return 0;
}
