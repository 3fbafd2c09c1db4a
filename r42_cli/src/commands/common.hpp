// What the top-level command files share.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/base/file.hpp"
#include "r42/sdk/output/format.hpp"

namespace r42::sdk::transaction {
class TransactionError;
}

namespace r42::cli::commands {

// The largest input that commands read whole: batch and migration files, the lists of `find
// balances` on standard input, action payloads. They hold records by the thousand, but input
// beyond this is none of them.
inline constexpr std::uint64_t kMaxInputSize = std::uint64_t{256} << 20;
inline constexpr std::string_view kMaxInputText = "256 MiB";

// The ledger's refusal that a failed write carries, thrown by the client as it is or as the
// cause of an R42Error; null for any other failure.
const sdk::transaction::TransactionError* transaction_refusal(const std::exception& error) noexcept;

// A command with its name, hidden aliases, about text (empty: none) and arguments in help order,
// and nothing else set.
cmdline::Command subcommand(std::string name, std::vector<std::string> aliases, std::string about,
                            std::vector<cmdline::Arg> args = {});
// A top-level command: name, hidden aliases, about text. With `nested`, a nested command must
// follow, and the command alone shows its help.
cmdline::Command top_level(std::string name, std::vector<std::string> aliases, std::string about, bool nested);

// The value of a required argument of the parse result; ReadError when the result lacks it.
std::string take_value(cmdline::Matches& matches, std::string_view id);

// A switch of the parse result; ReadError when the result lacks it.
bool read_flag(const cmdline::Matches& matches, std::string_view id);

// The reading of a command whose nested commands come with the command's own work: the parser
// has refused every command line that would get here.
[[noreturn]] void no_nested_command(cmdline::Matches& matches);

// The batch-file reading of such a command: the entry is a map holding `key` (other keys
// passed over), whose value names no kind of the command, so the entry never reads as it.
// `shape` names the command ("Get").
[[noreturn]] void no_batch_kinds(const batch::Value& entry, std::string_view shape, std::string_view key);
// The nested command of such an entry: no value names one.
[[noreturn]] void no_kinds(const batch::Value& cmd);

// The verdict of a value parser that throws its reason: none when the text reads.
template <typename Parse>
std::function<std::optional<std::string>(const std::string&)> check_with(Parse parse) {
  return [parse](const std::string& text) -> std::optional<std::string> {
    try {
      parse(text);
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
}

// An output format by its name, case ignored; Error "no match" otherwise.
sdk::output::Format parse_format(std::string_view text);
// `-f, --format <FORMAT>`, raw by default, with its help text.
cmdline::Arg format_arg(std::string help = "Set output format (one of 'json', 'yaml', 'raw')");
// The value of format_arg in a parse result: its default when it was not given.
sdk::output::Format take_format(cmdline::Matches& matches);

// An id of a batch file: a text only, read by `Reader` (HexAccountId, ResourceIdVisitor).
template <typename Reader>
auto batch_id(const batch::Value& value) -> decltype(Reader::read("")) {
  if (!value.is_text()) batch::refuse_type(value, Reader::expecting);
  try {
    return Reader::read(value.as_text());
  } catch (const std::exception& e) {
    batch::refuse(e.what());
  }
}

// The debug form of an output format: Json, Yaml, Raw, Csv.
base::debug::Node format_debug(sdk::output::Format format);

// Writes a message to standard error as it stands; a standard error that is gone is passed over.
void write_stderr(std::string_view text);

// Why a file was not read: the system's text ("No such file or directory (os error 2)") or the
// reader's refusal.
std::string file_error_text(const base::FileError& error);

// The content of a file that a command reads (utils::secure_read_file) as a byte string.
std::string read_bytes(std::string_view path);

// The visitor of a std::variant made of one lambda per alternative.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace r42::cli::commands
