// What a one-entry batch file reads as, for the tests of the batch-file forms of commands.
#pragma once

#include <exception>
#include <fstream>
#include <string>

#include "r42/cli/commands/batch.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::testing {

// The entry's compact debug form, "no match" when no command reads it, or the error text of
// the file.
inline std::string load_entry(const std::string& entry) {
  ScratchDir dir;
  std::ofstream(dir / "f.yaml", std::ios::binary) << "- " << entry << "\n";
  try {
    auto entries = r42::cli::commands::RunCommand::load_commands((dir / "f.yaml").native());
    return entries.size() == 1 ? entries[0].debug().compact() : "entries: " + std::to_string(entries.size());
  } catch (const std::exception& e) {
    std::string text = e.what();
    return text.starts_with("data did not match any variant") ? "no match" : text;
  }
}

}  // namespace r42::testing
