/*
 * Converts ids and raw wire data between encodings. `ConvertCommand::command` builds four
 * subcommands, one of which, `message`, has a nested subcommand per Deserialize kind. `read` and
 * `read_batch` turn either a parse result or a batch entry's `cmd` into one of four convert
 * variants. `Convert::convert` visits that variant. Input text is decoded by `try_convert_from`,
 * which tries several encodings in a fixed order, and the bytes are then printed in the chosen
 * BinFormat, shown as a chain account id, or handed to `Deserialize::run`. `debug` builds a record
 * for each of the same variants.
 */
#include "r42/cli/commands/convert.hpp"

#include <array>
#include <optional>
#include <utility>

#include "../common.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/base/base64.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace r42::cli::commands {

using collections::BinFormat;
using convert::Deserialize;
using base::debug::Node;

namespace {

// ---------------------------------------------------------------------------------------------
// Command line

cmdline::Arg data_arg(std::string help) {
  return cmdline::Arg::positional_value("data", "DATA").with_help(std::move(help)).make_required();
}

cmdline::Arg to_arg() {
  // Only BinFormat's own texts are admitted, which is why `take_to` can call `value()` on the
  // conversion.
  return cmdline::Arg::option("to", "to", "TO")
      .with_short('t')
      .with_help("Set output format")
      .with_default(std::string(BinFormat(BinFormat::HexStr).text()))
      .with_possible_values(std::vector<std::string>(BinFormat::texts.begin(), BinFormat::texts.end()));
}

cmdline::Command message_command() {
  auto c = subcommand("message", {"m"}, "Unpack raw wire data into protobuf messages",
                      {data_arg("Data from log"),
                       // The help names three formats; csv is read as well.
                       format_arg("Output format (one of 'json', 'yaml', 'raw')")});
  // `message` must be followed by one of the kind subcommands, and alone it shows its help.
  c.subcommand_required = true;
  c.help_when_empty = true;
  // Each Deserialize kind becomes a subcommand with its command name, one alias and its about
  // text.
  for (Deserialize kind : Deserialize::all) {
    c.subcommands.push_back(
        subcommand(std::string(kind.command_name()), {std::string(kind.alias())}, std::string(kind.about())));
  }
  return c;
}

std::string take_data(cmdline::Matches& matches) {
  auto data = matches.value("data");
  if (!data) throw cmdline::ReadError::missing_argument("data");
  return std::move(*data);
}

BinFormat take_to(const cmdline::Matches& matches) {
  if (!matches.contains("to")) throw cmdline::ReadError::missing_argument("to");
  auto text = matches.value("to");
  // An id present with no value reads as HexStr, the same as the default.
  if (!text) return BinFormat::HexStr;
  // The parser admitted only the listed texts.
  return BinFormat::from_text(*text).value();
}

Deserialize take_kind(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  for (Deserialize kind : Deserialize::all) {
    // A kind is matched by its command name; a name that matches none is refused below.
    if (chosen->first == kind.command_name()) return kind;
  }
  throw cmdline::ReadError::unrecognized_subcommand(chosen->first);
}

// ---------------------------------------------------------------------------------------------
// Batch files

constexpr std::array<std::string_view, 4> kBatchNames = {"id", "toAccountChain", "accountChain", "message"};

Deserialize batch_kind(const batch::Value& value) {
  // The index from the batch names picks the kind from `all`, so the two lists share one order.
  return Deserialize::all[batch::unit_variant(value, Deserialize::batch_names)];
}

// ---------------------------------------------------------------------------------------------
// Runs

std::array<std::uint8_t, 16> be_bytes(utils::RawAccountId raw) {
  std::array<std::uint8_t, 16> out{};
  // `i-- > 0` tests before decrementing, so the body fills indexes 15 down to 0, each taking the
  // low byte before `raw` shifts right by 8. Example: raw 0x0102 gives out[14]=0x01, out[15]=0x02
  // and zeros elsewhere, which is big-endian.
  for (std::size_t i = 16; i-- > 0; raw >>= 8) out[i] = static_cast<std::uint8_t>(raw);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Convert

std::vector<std::uint8_t> Convert::try_convert_from(std::string_view text) {
  // The readings in order; the first that accepts the text decides, the others' errors are
  // of no interest.
  try {
    // Only the listed exception types are passed over; any other exception from a reader
    // propagates. A text that both hex and base64 accept is read as hex, because hex is tried
    // first.
    return utils::vec_from_hex_array(text);
  } catch (const Error&) {
  }
  try {
    return utils::vec_from_int_array(text);
  } catch (const Error&) {
  }
  try {
    return sdk::types::hex_decode(text);
  } catch (const sdk::types::HexError&) {
  }
  try {
    return base::base64::decode_or_throw(text);
  } catch (const base::base64::DecodeError&) {
  }
  // A UUID is tried last, and its 16 bytes are taken in the order it stores them.
  if (auto id = sdk::types::Uuid::parse(text)) return {id->bytes.begin(), id->bytes.end()};
  throw Error("unsuported data format");
}

void Convert::convert() const {
  std::visit(Overloaded{
                 [](const convert::Id& c) { BinFormat::print_bytes(c.to, try_convert_from(c.data)); },
                 [](const convert::ToAccountChain& c) {
                   auto bytes = try_convert_from(c.data);
                   // Exactly `AccountId::kByteLen` bytes are accepted; anything shorter or longer
                   // is refused before `from_be_bytes` is called.
                   if (bytes.size() != sdk::types::AccountId::kByteLen) throw Error("account id requires 16 bytes");
                   auto id = sdk::types::AccountId::from_be_bytes(bytes);
                   utils::pprint_account_id(id.raw());
                 },
                 [](const convert::AccountChain& c) {
                   // The chain notation is parsed into a raw id, laid out big-endian by `be_bytes`
                   // and printed in the chosen format.
                   BinFormat::print_bytes(c.to, be_bytes(utils::account_id_from_str(c.data)));
                 },
                 [](const convert::Message& c) { Deserialize::run(c.cmd, c.data, c.format); },
             },
             value);
}

Node Convert::debug() const {
  return std::visit(
      Overloaded{
          [](const convert::Id& c) { return Node::record("Id", {{"to", c.to.debug()}, {"data", Node::str(c.data)}}); },
          [](const convert::ToAccountChain& c) { return Node::record("ToAccountChain", {{"data", Node::str(c.data)}}); },
          [](const convert::AccountChain& c) {
            return Node::record("AccountChain", {{"to", c.to.debug()}, {"data", Node::str(c.data)}});
          },
          [](const convert::Message& c) {
            return Node::record("Message", {{"data", Node::str(c.data)},
                                            {"format", Node::atom(std::string(sdk::output::debug_name(c.format)))},
                                            {"cmd", c.cmd.debug()}});
          },
      },
      value);
}

// ---------------------------------------------------------------------------------------------
// ConvertCommand

cmdline::Command ConvertCommand::header() { return top_level("convert", {"cv"}, "Convert ids", true); }

cmdline::Command ConvertCommand::command() {
  auto c = header();
  c.subcommands = {
      subcommand("id", {"i"}, "Convert between formats", {to_arg(), data_arg("Input data")}),
      subcommand("to-account-chain", {"ta"}, "Convert a 16 byte account id to chain notation",
                 {data_arg("Input data")}),
      subcommand("account-chain", {"a"}, "Convert an account id in chain notation to bytes",
                 {to_arg(), data_arg("Input data")}),
      message_command(),
  };
  return c;
}

ConvertCommand ConvertCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  // Each branch reads its arguments from the subcommand's own matches, not the top-level ones.
  auto& [name, sub] = *chosen;
  if (name == "id") {
    BinFormat to = take_to(sub);
    return {{convert::Id{to, take_data(sub)}}};
  }
  if (name == "to-account-chain") return {{convert::ToAccountChain{take_data(sub)}}};
  if (name == "account-chain") {
    BinFormat to = take_to(sub);
    return {{convert::AccountChain{to, take_data(sub)}}};
  }
  if (name == "message") {
    // The data and format are read before `take_kind` takes the nested kind subcommand.
    std::string data = take_data(sub);
    auto format = take_format(sub);
    return {{convert::Message{std::move(data), format, take_kind(sub)}}};
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

ConvertCommand ConvertCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Convert", {"cmd"});
  // The index follows `kBatchNames`: 0 id, 1 toAccountChain, 2 accountChain, and 3, message, falls
  // to the default case.
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  const auto& value = chosen.value();
  switch (chosen.index) {
    case 0: {
      // The inner records use the caller's strictness, while the outer entry is read by
      // `Record::entry`.
      batch::Record id(value, "struct variant Convert::Id", {"to", "data"}, strictness);
      BinFormat to = id.required("to", BinFormat::from_batch);
      return {{convert::Id{to, id.required("data", batch::text)}}};
    }
    case 1: {
      batch::Record chain(value, "struct variant Convert::ToAccountChain", {"data"}, strictness);
      return {{convert::ToAccountChain{chain.required("data", batch::text)}}};
    }
    case 2: {
      batch::Record chain(value, "struct variant Convert::AccountChain", {"to", "data"}, strictness);
      BinFormat to = chain.required("to", BinFormat::from_batch);
      return {{convert::AccountChain{to, chain.required("data", batch::text)}}};
    }
    default: {
      batch::Record message(value, "struct variant Convert::Message", {"data", "format", "cmd"}, strictness);
      std::string data = message.required("data", batch::text);
      // A missing `format` gives Raw, while `data` and `cmd` are required.
      auto format = message.or_default("format", batch::format, sdk::output::Format::Raw);
      return {{convert::Message{std::move(data), format, message.required("cmd", batch_kind)}}};
    }
  }
}

Node ConvertCommand::debug() const { return Node::record("Convert", {{"cmd", cmd.debug()}}); }

}  // namespace r42::cli::commands
