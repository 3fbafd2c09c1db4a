// `convert`: ids and byte strings from one text form into another, account ids to and from
// their chain notation, and raw record messages into readable records. Works offline: no
// client, signer, network or file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/collections/bin_format.hpp"
#include "r42/cli/commands/convert/deserialize.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/output/format.hpp"

namespace r42::cli::commands {

// The nested commands of `convert`, in the order of help.
namespace convert {

// Bytes in any of the five input forms, printed in `to`.
struct Id {
  collections::BinFormat to = collections::BinFormat::HexStr;
  std::string data;
  friend bool operator==(const Id&, const Id&) = default;
};
// 16 bytes of an account id, printed in chain notation.
struct ToAccountChain {
  std::string data;
  friend bool operator==(const ToAccountChain&, const ToAccountChain&) = default;
};
// Chain notation, printed as the id's 16 bytes in `to`.
struct AccountChain {
  collections::BinFormat to = collections::BinFormat::HexStr;
  std::string data;
  friend bool operator==(const AccountChain&, const AccountChain&) = default;
};
// A record's raw message, given as an int array, printed as the record.
struct Message {
  std::string data;
  sdk::output::Format format = sdk::output::Format::Raw;
  Deserialize cmd = Deserialize::AccountMetadata;
  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace convert

struct Convert {
  std::variant<convert::Id, convert::ToAccountChain, convert::AccountChain, convert::Message> value;

  // The bytes of an input text, from the first of these readings that accepts it: a hex array
  // ("[0x1, 0xff]"), an int array ("[1, 255]"), an even number of hex digits (the empty text
  // included), standard base64, a UUID text. The last three read the text as it stands, white
  // space included. Throws Error "unsuported data format" when none does.
  static std::vector<std::uint8_t> try_convert_from(std::string_view text);

  // Runs the nested command; its only output is the result on standard output. Throws Error.
  void convert() const;

  // `Id { to: HexStr, data: "ab" }`, `Message { data: "[1]", format: Raw, cmd: AccountMetadata }`
  base::debug::Node debug() const;

  friend bool operator==(const Convert&, const Convert&) = default;
};

// The `convert` command with its nested command.
struct ConvertCommand {
  Convert cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static ConvertCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command under its name in lower
  // camel case (`id`, `toAccountChain`, `accountChain`, `message`). `to` and `data` are
  // required there, `to` a BinFormat batch name; `message` holds `data`, `cmd` (the record
  // kind) and an optional `format` (raw).
  static ConvertCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // `Convert { cmd: ... }`
  base::debug::Node debug() const;
  void run() const { cmd.convert(); }
};

}  // namespace r42::cli::commands
