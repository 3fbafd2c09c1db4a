// `convert message`: the raw protocol bytes of a stored record, given as an int array, decoded
// and printed as the command line's form of that record.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "r42/base/debug.hpp"
#include "r42/sdk/output/format.hpp"

namespace r42::cli::commands::convert {

// The kind of record that `convert message` unpacks.
class Deserialize {
 public:
  // In the order of help and of the batch-file positions.
  enum Value : std::uint8_t { AccountMetadata, AccountSet, Role, RoleBinding };

  static constexpr std::array<Value, 4> all = {AccountMetadata, AccountSet, Role, RoleBinding};
  // The batch-file names: "accountMetadata", "accountSet", "role", "roleBinding".
  static const std::array<std::string_view, 4> batch_names;

  constexpr Deserialize(Value value) : value_(value) {}  // NOLINT: a Deserialize is one of its values

  constexpr Value value() const { return value_; }
  // The subcommand: "account-metadata", "account-set", "role", "role-binding".
  std::string_view command_name() const;
  // Its hidden alias: "am", "as", "r", "rb".
  std::string_view alias() const;
  std::string_view about() const;
  // The debug form: `AccountMetadata`, `AccountSet`, `Role`, `RoleBinding`.
  base::debug::Node debug() const;

  // Reads `data` as an int array (and only so), decodes the bytes strictly as the kind's
  // protocol message, converts it into the command line's record form (which may refuse it)
  // and prints the record in `format`. Throws Error, the decoder's DecodeError or the printing
  // error; nothing is written before the print.
  static void run(Deserialize kind, std::string_view data, sdk::output::Format format);

  friend constexpr bool operator==(Deserialize a, Deserialize b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

}  // namespace r42::cli::commands::convert
