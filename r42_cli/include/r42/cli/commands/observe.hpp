// `observe`: the ledger's live streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/output/format.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class R42CoreClient;
}

namespace r42::cli::commands {

// The arguments of the account, metrics and transfer streams: the accounts involved (in the
// order given, repeats kept), the transaction id to start from and the output format.
struct ObserveArgs {
  std::vector<sdk::types::AccountId> ids;
  std::optional<std::uint64_t> starting_from;
  sdk::output::Format format = sdk::output::Format::Raw;
  friend bool operator==(const ObserveArgs&, const ObserveArgs&) = default;
};

// The nested commands of `observe`, in the order of help.
namespace observe {

struct Accounts {
  ObserveArgs args;
  friend bool operator==(const Accounts&, const Accounts&) = default;
};
// The stream of the actions named `name`.
struct Actions {
  std::string name;
  std::vector<sdk::types::AccountId> ids;
  std::optional<std::uint64_t> starting_from;
  sdk::output::Format format = sdk::output::Format::Raw;
  friend bool operator==(const Actions&, const Actions&) = default;
};
struct Metrics {
  ObserveArgs args;
  friend bool operator==(const Metrics&, const Metrics&) = default;
};
struct Transfers {
  ObserveArgs args;
  friend bool operator==(const Transfers&, const Transfers&) = default;
};

}  // namespace observe

using Observe = std::variant<observe::Accounts, observe::Actions, observe::Metrics, observe::Transfers>;

// The `observe` command with its nested command.
struct ObserveCommand {
  Observe cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static ObserveCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command (`accounts`, `actions`,
  // `metrics` or `transfers`) with its record; `ids` and `format` must be written.
  static ObserveCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Observe { cmd: Metrics(ObserveArgs { ids: [], starting_from: None, format: Raw }) }
  base::debug::Node debug() const;
  // Subscribes with the Context's ledger client and prints every item of the stream on
  // standard output, each before the next is awaited, until the stream ends ("Stream
  // terminated" on standard error). An error item is reported on standard error and fails the
  // command with "stream ended with an error".
  void run(Context& context);
  // The same with a given client.
  void run(const sdk::R42CoreClient& client);
};

}  // namespace r42::cli::commands
