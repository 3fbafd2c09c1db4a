#include "r42/cli/commands/batch.hpp"

#include "common.hpp"

namespace r42::cli::commands {

using protos::debug::Node;

cmdline::Command RunCommand::command() {
  auto c = top_level("run", {"r"}, "Run a migration or batch query file", true);
  using cmdline::Arg;
  c.args.push_back(Arg::positional_value("file", "FILE").with_help("Set batch file location").make_required());
  c.args.push_back(Arg::flag("dry_run", "dry-run")
                       .with_aliases({"dr"})
                       .with_help("If set only parses the files without sending any request")
                       .make_global());
  for (const char* mode : {"batch", "migration"}) {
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
  bool dry_run = read_flag(matches, "dry_run");
  return RunCommand{std::move(*file), dry_run, read_run_mode(matches)};
}

Node RunCommand::debug() const {
  return Node::record("Run", {{"file", Node::str(file)},
                              {"dry_run", Node::boolean(dry_run)},
                              {"cmd", Node::atom(cmd == Run::Batch ? "Batch" : "Migration")}});
}

void RunCommand::run(Context&) { not_available("run"); }

}  // namespace r42::cli::commands
