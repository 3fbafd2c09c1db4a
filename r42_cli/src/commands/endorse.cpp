/*
 * Defines `endorse contract`, which reads a contract proposal file, adds this signer's endorsement
 * and writes the result to an output file. read and read_batch both yield an endorse::Contract
 * holding the input path and an optional output path, and run passes them to endorse_contract. The
 * signer decides whether an endorsement is added. When it is, the encoded contract replaces the
 * output file, with the permissions a newly created file would get.
 */
#include "r42/cli/commands/endorse.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <fstream>
#include <string_view>

#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/types/contract.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/signing/private_file.hpp"
#include "sdk/metadata.pb.h"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

// The only batch variant, so read_batch's variant lookup accepts nothing else.
constexpr std::array<std::string_view, 1> kBatchNames = {"contract"};

// The ledger id of every endorsement this command writes.
constexpr char kLedgerId[] = "usd.r42";

cmdline::Command contract_command() {
  return subcommand(
      "contract", {"c"}, "Endorse contracts",
      {cmdline::Arg::option("path", "path", "PATH").with_help("Path to the contract proposal").make_required(),
       cmdline::Arg::option("output", "output", "OUTPUT")
           .with_short('o')
           .with_help("Path to output the endorsed contract")});
}

// The permission bits of a new file as open(2) would give them: 0666 less the umask. Linux
// shows the umask in /proc/self/status; where it does not, setting and restoring it reads it.
mode_t new_file_mode() {
  // For example, the line "Umask:\t0022" yields 0022 after the six-character prefix, since stoul
  // skips the tab, so the mode is 0666 & ~0022 = 0644.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // Reading the umask this way means setting it, so the old value is put back at once; between the
  // two calls the process umask is 022.
  mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string upper_hex(std::span<const std::uint8_t> bytes) {
  // The hex of the contract id in upper case, used only in the messages printed to standard
  // output.
  std::string text = sdk::types::hex_encode(bytes);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

cmdline::Command EndorseCommand::header() { return top_level("endorse", {"e"}, "Endorse items", true); }

cmdline::Command EndorseCommand::command() {
  auto c = header();
  c.subcommands = {contract_command()};
  return c;
}

EndorseCommand EndorseCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name != "contract") throw cmdline::ReadError::unrecognized_subcommand(name);
  // --path is declared required; this check stops read from going on without it.
  auto path = sub.value("path");
  if (!path) throw cmdline::ReadError::missing_argument("path");
  // output may be absent here; endorse_contract then refuses before any file is read.
  return {endorse::Contract{std::move(*path), sub.value("output")}};
}

EndorseCommand EndorseCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Endorse", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  batch::Record contract(chosen.value(), "struct variant Endorse::Contract", {"path", "output"}, strictness);
  auto path = contract.required("path", batch::text);
  return {endorse::Contract{std::move(path), contract.optional("output", batch::text)}};
}

Node EndorseCommand::debug() const {
  // std::get throws std::bad_variant_access for any other alternative; Contract is the only one
  // that read and read_batch produce.
  const auto& c = std::get<endorse::Contract>(cmd);
  return Node::record(
      "Endorse",
      {{"cmd", Node::record("Contract", {{"path", Node::str(c.path)}, {"output", Node::optional(c.output, Node::str)}})}});
}

void EndorseCommand::run(Context& context) {
  const auto& c = std::get<endorse::Contract>(cmd);
  endorse_contract(c.path, c.output, context);
}

void endorse_contract(const std::string& path, const std::optional<std::string>& output, Context& context) {
  // Without an output path, nothing is read or written.
  if (!output) throw Error("No output path specified");
  auto bytes = utils::secure_read_file(path);
  auto contract = protos::decode<sdk::metadata::Contract>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const std::string id = upper_hex(sdk::types::FinalizedContractExt::id(contract));

  // The signer's one rule decides: an endorsement with our key counts when it verifies, and
  // one that does not is refused rather than passed on.
  if (!context.signer().endorse(contract, kLedgerId)) {
    // A false result from endorse means no new endorsement was added, and nothing is written.
    sdk::output::write_stdout("Contract " + id + " is already endorsed by you\n");
    return;
  }
  std::string encoded = protos::encode_to_vec(contract);
  try {
    // The output file is replaced by the encoded contract, and a system error from that becomes an
    // Error carrying the error's text.
    signing::replace_file(*output, std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()),
                          new_file_mode());
  } catch (const std::system_error& e) {
    throw Error(sdk::output::system_error_text(e.code().value()));
  }
  sdk::output::write_stdout("Endorsed contract " + id + "\n");
}

}  // namespace r42::cli::commands
