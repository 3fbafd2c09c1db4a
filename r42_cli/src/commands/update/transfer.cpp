// `update transfer`: accepts or rejects a pending transfer.
#include <array>

#include "../common.hpp"
#include "r42/cli/commands/update.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

// The states as batch files and debug forms name them; the command line takes them in lower case.
constexpr std::array<std::string_view, 2> kStates = {"Accept", "Reject"};

}  // namespace

// Registers `transfer` with alias `t`. The id is checked at parse time with the same
// utils::parse_u64 that read applies, and the state is limited to two lower-case words.
cmdline::Command UpdateTransferArgs::command() {
  return subcommand("transfer", {"t"}, "Update transfer status",
                    {
                        cmdline::Arg::option("id", "id", "ID")
                            .with_short('i')
                            .with_help("Transfer id")
                            .make_required()
                            .with_check(check_with(utils::parse_u64)),
                        cmdline::Arg::option("state", "state", "STATE")
                            .with_help("New state")
                            .make_required()
                            .with_possible_values({"accept", "reject"}),
                    });
}

UpdateTransferArgs UpdateTransferArgs::read(cmdline::Matches& matches) {
  UpdateTransferArgs args;
  args.id = utils::parse_u64(take_value(matches, "id"));
  // Any state other than "accept" becomes Reject; the possible values set in command() leave
  // "reject" as the only such input.
  args.state = take_value(matches, "state") == "accept" ? TransferState::Accept : TransferState::Reject;
  return args;
}

UpdateTransferArgs UpdateTransferArgs::read_batch(const batch::Record& record, batch::Strictness strictness) {
  UpdateTransferArgs args;
  args.id = record.required("id", batch::unsigned_integer);
  // The index that batch::unit_variant returns into kStates is cast straight to TransferState.
  // This relies on the enum listing Accept and Reject in kStates order (0 and 1).
  args.state = static_cast<TransferState>(
      record.required("state", [](const batch::Value& v) { return batch::unit_variant(v, kStates); }));
  return args;
}

Node UpdateTransferArgs::debug() const {
  // The state's text is found by indexing kStates with the enum value, the same correspondence
  // read_batch relies on.
  return Node::record(
      "UpdateTransferArgs",
      {{"id", Node::number(id)}, {"state", Node::atom(std::string(kStates[static_cast<std::size_t>(state)]))}});
}

void UpdateTransferArgs::do_update(Context& context) const {
  const auto& client = context.client();
  auto context_id = context.context_id();
  // commit_transfer gets true for Accept and false for Reject; the context id bytes are passed as
  // a std::string.
  client.commit_transfer(id, state == TransferState::Accept, std::string(context_id.begin(), context_id.end()));
}

}  // namespace r42::cli::commands
