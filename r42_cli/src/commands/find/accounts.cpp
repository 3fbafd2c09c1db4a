// `find account-metadata`, and the name-or-owner arguments it shares with `find accounts`.
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "args.hpp"
#include "r42/cli/commands/balance_lists.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands::find {

using base::debug::Node;
using sdk::types::PublicKey;

void NameOrOwnerArgs::augment_args(cmdline::Command& command) {
  command.args.push_back(option("name", 'n', "Set name filter"));
  command.args.push_back(
      option("owner", 'o', "Set owner filter").with_check(check_with([](const std::string& t) {
        return PublicKey::from_str(t);
      })));
  command.args.push_back(format_option("raw"));
  command.groups.push_back({"filter", {"name", "owner"}, false});
}

NameOrOwnerArgs NameOrOwnerArgs::read(cmdline::Matches& matches) {
  NameOrOwnerArgs args;
  args.name = take_optional(matches, "name", [](std::string t) { return t; });
  args.owner = take_optional(matches, "owner", [](const std::string& t) { return PublicKey::from_str(t); });
  args.format = take_format(matches, "raw");
  return args;
}

NameOrOwnerArgs NameOrOwnerArgs::read_batch(const batch::Record& record) {
  NameOrOwnerArgs args;
  args.name = record.optional("name", batch::text);
  args.owner = record.optional("owner", batch_read<sdk::types::PublicKeyVisitor>);
  args.format = record.or_default("format", batch::format, Format::Raw);
  return args;
}

Node NameOrOwnerArgs::debug() const {
  return Node::record("FindAccountArgs",
                      {{"name", text_debug(name)}, {"owner", value_debug(owner)}, {"format", format_debug(format)}});
}

sdk::builders::PageBuilder<sdk::builders::NameOrOwnerFilter> NameOrOwnerArgs::filter_from_options() const {
  using sdk::builders::NameOrOwnerFilter;
  if (name) return {NameOrOwnerFilter::by_name(*name)};
  if (owner) return {NameOrOwnerFilter::by_owner(std::string(owner->bytes().begin(), owner->bytes().end()))};
  throw Error("missing filter");
}

namespace accounts {

void FindAccountArgs::find(Context& context) const {
  // The client comes first: without a server, that is the error reported.
  auto& client = context.client();
  sdk::output::PrettyPrint::print(client.list_account_metadata(filter_from_options()), format);
}

namespace {

// Reads from `fd`, retrying after interruptions; a failure is the reader's error.
std::size_t read_fd(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw AccountReadError(sdk::output::system_error_text(errno));
  }
}

void list_csv_balances(sdk::R42CoreClient& client, int input_fd) {
  CsvAccountReader reader([input_fd](char* buffer, std::size_t size) { return read_fd(input_fd, buffer, size); });
  BalanceRowWriter writer;
  try {
    while (auto account = reader.next()) {
      auto found = client.get_account(account->id);
      writer.write({account->id, found.balance});
    }
    writer.flush();
  } catch (...) {
    // The rows before the failure go out before it is reported.
    writer.flush_quietly();
    throw;
  }
}

// The whole input, held to the bound of inputs read whole.
std::string read_all(int fd) {
  auto input = base::read_descriptor(fd, kMaxInputSize);
  if (input) return std::move(*input);
  if (input.error().code == base::FileRefusal::TooLarge) {
    throw AccountReadError("standard input is larger than " + std::string(kMaxInputText));
  }
  throw AccountReadError(file_error_text(input.error()));
}

}  // namespace

void list_balances(Format format, Context& context) { list_balances(format, context, STDIN_FILENO); }

void list_balances(Format format, Context& context, int input_fd) {
  // The client comes first: without a server, that is the error reported whatever the input.
  auto& client = context.client();
  if (format == Format::Csv) {
    list_csv_balances(client, input_fd);
    return;
  }
  std::vector<Account> list = read_account_list(format, read_all(input_fd));
  for (const auto& account : list) {
    auto found = client.get_account(account.id);
    sdk::output::PrettyPrint::print(AccountBalance{account.id, found.balance}, format);
  }
}

}  // namespace accounts

}  // namespace r42::cli::commands::find
