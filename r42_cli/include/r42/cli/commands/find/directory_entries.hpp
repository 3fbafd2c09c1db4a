// What `find directory-entries` needs of the directory-entry search: its nested commands on the
// command line, its batch-file form, its debug form and its run. The search itself is defined
// with the directory commands.
#pragma once

#include <memory>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The nested command of `find directory-entries` (alias or ledger search).
struct DirEntry;

namespace dir_entry {

// Adds the nested commands to the `directory-entries` command.
void augment_subcommands(cmdline::Command& directory_entries);
// The chosen nested command of the `directory-entries` matches. Throws cmdline::ReadError.
std::shared_ptr<const DirEntry> from_arg_matches(cmdline::Matches& matches);
// The batch form of the nested command. Throws batch::Refusal.
std::shared_ptr<const DirEntry> deserialize(const batch::Value& value, batch::Strictness strictness);
protos::debug::Node debug(const DirEntry& entry);
// Searches the directory and prints what it found.
void find(const DirEntry& entry, Context& context);

}  // namespace dir_entry

}  // namespace r42::cli::commands
