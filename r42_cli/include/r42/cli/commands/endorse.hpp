// `endorse`: contracts, with the run's signer.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

namespace endorse {

// `endorse contract`: the contract file to read and the file to write the endorsed contract to.
struct Contract {
  std::string path;
  std::optional<std::string> output;
  friend bool operator==(const Contract&, const Contract&) = default;
};

}  // namespace endorse

using Endorse = std::variant<endorse::Contract>;

// The `endorse` command with its nested command.
struct EndorseCommand {
  Endorse cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static EndorseCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command, `contract` with the
  // record of `path` and `output` (which may be left out or null).
  static EndorseCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Endorse { cmd: Contract { path: "...", output: Some("...") } }
  base::debug::Node debug() const;
  // Endorses the contract with the Context's signer, offline. Prints "Endorsed contract <ID>"
  // and writes the contract with the new endorsement to the output path, or prints "Contract
  // <ID> is already endorsed by you" and writes nothing.
  void run(Context& context);
};

// `endorse contract` itself. The output file is replaced by renaming a new file over it, so a
// failure leaves what was there (possibly the contract file itself) untouched.
void endorse_contract(const std::string& path, const std::optional<std::string>& output, Context& context);

}  // namespace r42::cli::commands
