// The directory-entry search is not part of this build: `find directory-entries` offers no
// nested command, so the command line shows its help and no batch entry reads as it.
#include "r42/cli/commands/find/directory_entries.hpp"

#include "r42/cli/error.hpp"
#include "r42/protos/panic.hpp"

namespace r42::cli::commands {

struct DirEntry {};

namespace dir_entry {

void augment_subcommands(cmdline::Command&) {}

std::shared_ptr<const DirEntry> from_arg_matches(cmdline::Matches& matches) {
  auto sub = matches.take_subcommand();
  if (!sub) throw cmdline::ReadError::missing_subcommand();
  throw cmdline::ReadError::unrecognized_subcommand(sub->first);
}

std::shared_ptr<const DirEntry> deserialize(const batch::Value&, batch::Strictness) {
  batch::refuse("no directory-entry search in this build");
}

protos::debug::Node debug(const DirEntry&) { panic("a directory-entry search exists without its definition"); }

void find(const DirEntry&, Context&) {
  throw Error("the `find directory-entries` command is not available in this build yet");
}

}  // namespace dir_entry

}  // namespace r42::cli::commands
