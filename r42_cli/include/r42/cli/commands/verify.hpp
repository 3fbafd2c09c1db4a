// `verify`: offline and redeemable token files, checked without a server or a signer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli::commands {

// The nested commands of `verify`.
namespace verify {

// An offline token file on its own.
struct OfflineToken {
  std::string file;
  friend bool operator==(const OfflineToken&, const OfflineToken&) = default;
};
// A redeemable token file against the offline token it draws on, its master token.
struct RedeemableToken {
  std::string master;
  std::string file;
  friend bool operator==(const RedeemableToken&, const RedeemableToken&) = default;
};

}  // namespace verify

using Verify = std::variant<verify::OfflineToken, verify::RedeemableToken>;

// The `verify` command with its nested command.
struct VerifyCommand {
  Verify cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static VerifyCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command, named `OfflineToken` or
  // `RedeemableToken` (case exact), with all of its fields.
  static VerifyCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Verify { cmd: RedeemableToken { master: "m.tok", file: "r.tok" } }
  base::debug::Node debug() const;

  // Where the verdict goes; throws when the text cannot be written.
  using Print = std::function<void(std::string_view)>;

  // Reads the files and prints the verdict on standard output: "token ok\n", or for a
  // redeemable token each relation to its master token that does not hold, and then fails with
  // "token verification failed". A token that cannot be checked fails with the reason and
  // prints nothing.
  void run() const;
  // The same with the verdict passed to `print`, in one piece.
  void run(const Print& print) const;
};

}  // namespace r42::cli::commands
