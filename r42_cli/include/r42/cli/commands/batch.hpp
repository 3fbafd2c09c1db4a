// `run`: a file of commands, as a batch of queries or as one migration transaction.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class DocumentOperations;
}
namespace r42::sdk::transaction {
class TransactionError;
}

namespace r42::cli::commands {

struct Commands;

// The mode of `run`.
enum class Run { Batch, Migration };

// The arguments of `run`: FILE, --dry-run and the mode (batch or migration).
struct RunCommand {
  std::string file;  // as typed
  bool dry_run = false;
  Run cmd = Run::Batch;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static RunCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map of `file` (text), `dry_run` (boolean) and `cmd` (the mode:
  // `batch` or `migration`, or a one-entry map from the mode or its index 0 or 1 to null), all
  // required; other keys are passed over. Such an entry reads, but no run accepts it.
  static RunCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Run { file: "...", dry_run: false, cmd: Batch }
  base::debug::Node debug() const;
  // run_batch or run_migration.
  void run(Context& context);

  // Reads the whole file (the path as typed, relative to the current directory) and
  // recognises every entry, before anything runs. Throws r42::cli::Error: the system's error
  // text when the file cannot be opened or read; the YAML reader's message with its position;
  // "deserializing from YAML containing more than one document is not supported";
  // "invalid type: <what>, expected a sequence" for a top-level node that is no list;
  // "recursion limit exceeded", "untagged and internally tagged enums do not support enum
  // input" (a local tag) and "repetition limit exceeded" (aliases) with the node's path and
  // position; "data did not match any variant of untagged enum CommandsHelper" for an entry
  // that reads as no command. The last and the top-level message are followed by
  // " at line L column C" of the top-level list unless it begins at line 1, column 1.
  static std::vector<Commands> load_commands(const std::string& file);
  // The same for the file's whole text, once it has been read.
  static std::vector<Commands> parse_commands(std::string text);
};

// Takes the mode out of the matches of `run`. Throws cmdline::ReadError.
Run read_run_mode(cmdline::Matches& matches);

// The get and find entries of the file, one after another, each printing what its command
// line would; any other entry stops the run with "non Get/Find/Query command in batch " and
// its debug form. With dry_run, each entry's line ("getting: ", "finding: ") instead.
void run_batch(const std::string& file, bool dry_run, Context& context);

// The create, update and delete entries of the file as the operations of one document
// transaction, sent only once every entry has become its operation; any other entry stops the
// run with "non CUD command in batch " and its debug form, and nothing is sent. With dry_run,
// each entry's line ("creating: ", "updating: ", "deleting: ") instead; then neither a server
// nor a key is needed. A transaction that the ledger refuses as already applied ends the run
// with success and one line on standard error that says so, since nothing of the file was
// written.
void run_migration(const std::string& file, bool dry_run, Context& context);

// Whether a migration that the ledger rejected with `error` has nothing left to do: the code
// ALREADY_EXISTS for a transaction of inserts only, which is how the creates of a file run a
// second time end. A transaction that updates or deletes has not been applied when it is
// rejected, whatever the code.
bool migration_already_applied(const sdk::transaction::TransactionError& error,
                               const sdk::DocumentOperations& operations);

// Sends a migration's operations with `send` and takes a rejection that
// migration_already_applied accepts as success, returning true then (false when the ledger took
// the transaction). `send` reports a rejected transaction as protos::TransactionFailure; that
// and every other failure is thrown on unchanged.
bool send_migration(const sdk::DocumentOperations& operations,
                    const std::function<void(const sdk::DocumentOperations&)>& send);

}  // namespace r42::cli::commands
