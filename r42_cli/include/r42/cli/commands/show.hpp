// `show`: account ids and contracts, read locally.
#pragma once

#include <string>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"
#include "r42/sdk/output/format.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

namespace show {

// `show contract <PATH>`: a contract file.
struct Contract {
  std::string path;
  friend bool operator==(const Contract&, const Contract&) = default;
};

}  // namespace show

using Show = std::variant<show::Contract>;

// The `show` command: the output format, given before the nested command, and the nested
// command. Nothing of it reaches the ledger, needs a signer or reads standard input.
struct ShowCommand {
  sdk::output::Format format = sdk::output::Format::Raw;
  Show cmd;

  static cmdline::Command command();
  static ShowCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map of `format` (an output format, required in a file) and `cmd` (the
  // nested command).
  static ShowCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Show { format: Raw, cmd: Contract { path: "c.bin" } }
  protos::debug::Node debug() const;
  void run() const;
};

}  // namespace r42::cli::commands
