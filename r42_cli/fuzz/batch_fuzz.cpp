// Fuzzes the reader of batch and migration files: the YAML text of a whole file, read as `run`
// reads it before anything runs. For every input:
// - reading either yields the entries or throws r42::cli::Error, nothing else;
// - every entry read has a compact and a pretty debug form (what dry runs and errors print);
// - reading the same text again yields the same entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/error.hpp"

namespace {

using r42::cli::commands::Commands;
using r42::cli::commands::RunCommand;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "batch_fuzz: %s\n", what);
  std::abort();
}

// The entries' compact debug forms, one a line; empty when the text is refused.
bool read(const std::string& text, std::string& forms) {
  std::vector<Commands> entries;
  try {
    entries = RunCommand::parse_commands(text);
  } catch (const r42::cli::Error&) {
    return false;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "batch_fuzz: %s\n", e.what());
    broken("an error other than r42::cli::Error");
  }
  for (const auto& entry : entries) {
    auto node = entry.debug();
    forms += node.compact() + "\n";
    (void)node.pretty();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string first, second;
  bool ok = read(text, first);
  if (read(text, second) != ok || first != second) broken("two reads of one text differ");
  return 0;
}
