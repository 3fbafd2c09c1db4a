/*
 * Reads a batch or migration file into `Commands` entries and runs them. The mode comes from the
 * subcommand, or from the `cmd` key of a batch entry. Both modes parse the whole file through
 * `load_commands` first, so a file that fails to parse runs nothing. Batch mode runs Find and Get
 * entries one at a time, while migration mode turns every Create, Update and Delete entry into one
 * document operation and sends them all in a single transaction. `send_migration` treats an
 * ALREADY_EXISTS refusal of an all-insert transaction as "already applied", writes a notice to
 * stderr and does not throw.
 */
#include "r42/cli/commands/batch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "common.hpp"
#include "r42/base/file.hpp"
#include "r42/cli/batch/document.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/protos/tx_error.hpp"
#include "r42/sdk/builders/document.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/output/print.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

// `read_batch` casts an index into this array to `Run`, so the order follows `Run`'s. `command`
// takes each first letter as an alias, giving "b" and "m".
constexpr std::string_view kModes[] = {"batch", "migration"};

constexpr std::string_view kMigrationAlreadyApplied =
    "the ledger refused the transaction as already applied; nothing was written\n";

// The whole content of the file, read before any of it is parsed.
std::string read_file(const std::string& path) {
  // Files larger than `kMaxInputSize` fail to read like any other read failure, and
  // `file_error_text` turns the failure into the error text.
  auto content = base::read_file(path, {.max_size = kMaxInputSize});
  if (content) return std::move(*content);
  throw Error(file_error_text(content.error()));
}

// The message names the kinds the mode accepts and adds the compact debug form of the entry.
[[noreturn]] void wrong_kind(const Commands& entry, bool migration) {
  std::string text = migration ? "non CUD command in batch " : "non Get/Find/Query command in batch ";
  throw Error(text + entry.debug().compact());
}

// The migration's one document transaction: the operations in order, signed with the client's
// signer, carrying the run's context id.
void submit_documents(sdk::R42CoreClient& client, const sdk::DocumentOperations& operations,
                      const std::vector<std::uint8_t>& context_id) {
  // The context id's bytes are copied one by one into a std::string for the client call.
  client.documents(operations, std::string(context_id.begin(), context_id.end()));
}

// Only the three insert cases count; every other case, including an unset operation, gives false.
bool is_insert(const sdk::Operation& operation) {
  switch (operation.operation_case()) {
    case sdk::Operation::kInsertDocument:
    case sdk::Operation::kInsertCollection:
    case sdk::Operation::kInsertIndex:
      return true;
    default:
      return false;
  }
}

}  // namespace

cmdline::Command RunCommand::header() { return top_level("run", {"r"}, "Run a migration or batch query file", true); }

cmdline::Command RunCommand::command() {
  auto c = header();
  using cmdline::Arg;
  c.args.push_back(Arg::positional_value("file", "FILE").with_help("Set batch file location").make_required());
  c.args.push_back(Arg::flag("dry_run", "dry-run")
                       .with_aliases({"dr"})
                       .with_help("If set only parses the files without sending any request")
                       .make_global());
  for (std::string_view mode : kModes) {
    cmdline::Command m;
    m.name = mode;
    m.aliases = {std::string(1, mode[0])};
    c.subcommands.push_back(std::move(m));
  }
  return c;
}

Run read_run_mode(cmdline::Matches& matches) {
  auto sub = matches.take_subcommand();
  if (!sub) throw cmdline::ReadError::missing_subcommand();
  if (sub->first == "batch") return Run::Batch;
  if (sub->first == "migration") return Run::Migration;
  throw cmdline::ReadError::unrecognized_subcommand(sub->first);
}

RunCommand RunCommand::read(cmdline::Matches& matches) {
  auto file = matches.value("file");
  if (!file) throw cmdline::ReadError::missing_argument("file");
  // `read_flag` throws when the parse result lacks `dry_run`, rather than reading it as false.
  bool dry_run = read_flag(matches, "dry_run");
  return RunCommand{std::move(*file), dry_run, read_run_mode(matches)};
}

RunCommand RunCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  auto record = batch::Record::entry(entry, "Run", {"file", "dry_run", "cmd"});
  auto file = record.required("file", batch::text);
  bool dry_run = record.required("dry_run", batch::boolean);
  // For a `cmd` of "migration", `unit_variant` gives index 1, which is cast to `Run::Migration`.
  auto mode = static_cast<Run>(batch::unit_variant(record.required("cmd"), kModes));
  return RunCommand{std::move(file), dry_run, mode};
}

Node RunCommand::debug() const {
  return Node::record("Run", {{"file", Node::str(file)},
                              {"dry_run", Node::boolean(dry_run)},
                              {"cmd", Node::atom(cmd == Run::Batch ? "Batch" : "Migration")}});
}

void RunCommand::run(Context& context) {
  if (cmd == Run::Migration) {
    run_migration(file, dry_run, context);
  } else {
    run_batch(file, dry_run, context);
  }
}

std::vector<Commands> RunCommand::load_commands(const std::string& file) {
  return parse_commands(read_file(file));
}

// The first entry that matches no `Commands` variant stops the parse, with the document's place
// appended to the error, so later entries are never read.
std::vector<Commands> RunCommand::parse_commands(std::string text) {
  auto document = batch::Document::parse(std::move(text));
  std::vector<Commands> entries;
  entries.reserve(document.size());
  for (std::size_t i = 0; i < document.size(); ++i) {
    auto entry = Commands::from_batch(document.entry(i));
    if (!entry) throw Error("data did not match any variant of untagged enum CommandsHelper" + document.place());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// In a real run, a non-read entry makes `handle_batch` throw when its turn comes, after the
// entries before it have already run.
void run_batch(const std::string& file, bool dry_run, Context& context) {
  auto entries = RunCommand::load_commands(file);
  for (auto& entry : entries) {
    if (dry_run) {
      Commands::dry_run(entry, false);
    } else {
      // Each entry is released once it has run.
      Commands::handle_batch(std::exchange(entry, Commands{}), context);
    }
  }
}

void run_migration(const std::string& file, bool dry_run, Context& context) {
  auto entries = RunCommand::load_commands(file);
  // A dry run prints the entries in order and throws at the first non-CUD entry, after printing
  // the ones before it.
  if (dry_run) {
    for (const auto& entry : entries) Commands::dry_run(entry, true);
    return;
  }
  // Every entry becomes its operation before anything is sent: one that cannot stops the run
  // with nothing sent.
  sdk::builders::DocumentBuilder builder;
  for (auto& entry : entries) {
    builder.insert_operation(Commands::document_operation(std::exchange(entry, Commands{}), context));
  }
  auto& client = context.client();
  // The context id is fetched once and captured by reference in the send lambda.
  auto context_id = context.context_id();
  auto operations = std::move(builder).into_message();
  // `refused` is true only for a refusal counted as already applied; every other failure is
  // rethrown out of `send_migration`.
  bool refused = send_migration(
      operations, [&](const sdk::DocumentOperations& ops) { submit_documents(client, ops, context_id); });
  // Not silent: a file that gained new inserts since its last run would otherwise pass for
  // applied, when the ledger took none of them.
  if (refused) {
    // Stdout is flushed first, so anything already written there comes before the notice on
    // stderr.
    std::fflush(stdout);
    std::fwrite(kMigrationAlreadyApplied.data(), 1, kMigrationAlreadyApplied.size(), stderr);
  }
}

// Three inserts refused with ALREADY_EXISTS give true; an insert plus an update give false, and
// the error is rethrown. An empty operation list also gives true, because `all_of` holds over no
// elements.
bool migration_already_applied(const sdk::transaction::TransactionError& error,
                               const sdk::DocumentOperations& operations) {
  if (protos::error_code(error) != sdk::transaction::TransactionError::ALREADY_EXISTS) return false;
  // A rejected transaction changes nothing: were an update or a delete among its operations,
  // it would be lost.
  return std::all_of(operations.operations().begin(), operations.operations().end(), is_insert);
}

bool send_migration(const sdk::DocumentOperations& operations,
                    const std::function<void(const sdk::DocumentOperations&)>& send) {
  try {
    send(operations);
  } catch (const std::exception& failed) {
    const auto* refused = transaction_refusal(failed);
    if (refused != nullptr && migration_already_applied(*refused, operations)) return true;
    // A bare throw rethrows the original exception object, keeping its dynamic type for the
    // caller.
    throw;
  }
  return false;
}

// The handling of single entries, by their command.

void Commands::dry_run(const Commands& entry, bool migration) {
  // Only the kinds the mode accepts set `what`. Any other entry leaves it empty and `wrong_kind`
  // throws, so a Find entry in a migration dry run fails. Output looks like "creating: " followed
  // by the pretty debug form.
  std::string_view verb;
  std::optional<Node> what;
  if (migration) {
    if (auto* c = std::get_if<CreateCommand>(&entry.value)) verb = "creating: ", what = c->cmd_debug();
    if (auto* u = std::get_if<UpdateCommand>(&entry.value)) verb = "updating: ", what = u->cmd_debug();
    if (auto* d = std::get_if<DeleteCommand>(&entry.value)) verb = "deleting: ", what = d->cmd_debug();
  } else {
    if (auto* f = std::get_if<FindCommand>(&entry.value)) verb = "finding: ", what = f->cmd_debug();
    if (auto* g = std::get_if<GetCommand>(&entry.value)) verb = "getting: ", what = g->cmd_debug();
  }
  if (!what) wrong_kind(entry, migration);
  sdk::output::write_stdout(std::string(verb) + what->pretty() + "\n");
}

void Commands::handle_batch(Commands entry, Context& context) {
  // The entry is taken by value, so after the `std::exchange` in `run_batch` it is dropped when
  // this call returns.
  if (auto* f = std::get_if<FindCommand>(&entry.value)) return f->run(context);
  if (auto* g = std::get_if<GetCommand>(&entry.value)) return g->run(context);
  wrong_kind(entry, false);
}

sdk::Operation Commands::document_operation(Commands entry, Context& context) {
  if (auto* c = std::get_if<CreateCommand>(&entry.value)) return c->document_operation(context);
  if (auto* u = std::get_if<UpdateCommand>(&entry.value)) return u->document_operation(context);
  // A delete builds its operation without the context.
  if (auto* d = std::get_if<DeleteCommand>(&entry.value)) return d->operation();
  // `wrong_kind` is noreturn, so no return is needed after it.
  wrong_kind(entry, true);
}

}  // namespace r42::cli::commands
