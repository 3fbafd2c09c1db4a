/*
 * Builds, reads and runs the directory-entries subcommand of find, which has two forms: an alias
 * search and a ledger listing. A command-line match through read, or a batch value through
 * read_batch, becomes a DirEntry holding either a dir_entry::Alias or a dir_entry::Ledger. debug
 * renders that choice, and find dispatches on it after building a directory client from the
 * context. find_alias sends one SearchAliasesRequest and prints each alias through PrettyAlias,
 * then the next page token; find_ledgers prints every ledger that list_ledgers returns.
 */
#include "r42/cli/commands/find/directory_entries.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "../common.hpp"
#include "directory/api.pb.h"
#include "r42/cli/directory_client.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

// Variant names a batch value may use; read_batch picks by index, and any choice other than
// "ledger" is read as an alias.
constexpr std::array<std::string_view, 2> kBatchNames = {"alias", "ledger"};

// Every search asks for at most this many aliases; no option changes it.
constexpr std::int32_t kPageSize = 20;

// Reads a field that may be left out, as text.
std::optional<std::string> optional_text(const batch::Record& record, std::string_view field) {
  return record.optional(field, batch::text);
}

// Shared by the two optional fields of the Alias debug record.
Node optional_str(const std::optional<std::string>& text) {
  return Node::optional(text, [](const std::string& t) { return Node::str(t); });
}

void find_alias(const sdk::DirectoryServiceClient& client, const dir_entry::Alias& alias) {
  r42::directory::SearchAliasesRequest request;
  request.set_handle_prefix(alias.handle);
  request.set_page_size(kPageSize);
  // An absent token or subject is sent as an empty string, so the request carries no separate
  // absent state.
  request.set_page_token(alias.page_token.value_or(""));
  request.set_subject(alias.subject.value_or(""));
  auto reply = client.search_aliases(request);
  // Each alias is printed before the next is looked at: one that does not convert ends the
  // command with the ones before it printed.
  for (const auto& found : reply.aliases()) {
    // try_from throws when the account set id has the wrong length.
    sdk::output::write_stdout(PrettyAlias::try_from(found).debug().pretty() + "\n");
  }
  // The token line is printed even after an empty page; its value is what --page-token takes for
  // the following page.
  sdk::output::write_stdout("next: " + base::debug::escape_controls(reply.next_page_token()) + "\n");
}

void find_ledgers(const sdk::DirectoryServiceClient& client) {
  auto reply = client.list_ledgers();
  // Ledgers are listed without filter or paging, one per line.
  for (const auto& ledger : reply.ledgers()) sdk::output::write_stdout(protos::directory::pretty(ledger) + "\n");
}

}  // namespace

// alias requires --handle (short -a); subject and page token are optional, and the page token also
// answers to --token and --pt.
cmdline::Command DirEntry::command() {
  using cmdline::Arg;
  cmdline::Command alias;
  alias.name = "alias";
  alias.aliases = {"a"};
  alias.args = {
      Arg::option("handle", "handle", "HANDLE").with_short('a').with_help("By alias handle").make_required(),
      Arg::option("subject", "subject", "SUBJECT").with_help("By subject id"),
      Arg::option("page_token", "page-token", "PAGE_TOKEN")
          .with_aliases({"token", "pt"})
          .with_help("Next page token as returned by previous query"),
  };
  cmdline::Command ledger;
  ledger.name = "ledger";
  ledger.aliases = {"l"};
  ledger.about = "Find ledger entries";

  auto c = top_level("directory-entries", {"d"},
                     "Find a directory entry (first requires keycloak auth. See `r42 auth`)", true);
  c.subcommands = {std::move(alias), std::move(ledger)};
  return c;
}

// No subcommand, or a name other than alias or ledger, is a ReadError; subject and page_token stay
// nullopt when not given.
DirEntry DirEntry::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "alias") {
    auto handle = take_value(sub, "handle");
    return {dir_entry::Alias{std::move(handle), sub.value("subject"), sub.value("page_token")}};
  }
  if (name == "ledger") return {dir_entry::Ledger{}};
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

// A ledger variant may carry no content or a null one; anything else is refused as not a unit
// variant. Every other variant is read as an Alias record with handle required.
DirEntry DirEntry::read_batch(const batch::Value& value, batch::Strictness strictness) {
  auto chosen = batch::variant(value, kBatchNames);
  if (kBatchNames[chosen.index] == "ledger") {
    if (chosen.content && !chosen.content->is_null()) batch::refuse_type(*chosen.content, "unit variant");
    return {dir_entry::Ledger{}};
  }
  batch::Record record(chosen.value(), "struct variant DirEntry::Alias", {"handle", "subject", "page_token"},
                       strictness);
  std::string handle = record.required("handle", batch::text);
  return {dir_entry::Alias{std::move(handle), optional_text(record, "subject"), optional_text(record, "page_token")}};
}

// Alias shows as a record of its three fields, Ledger as a bare atom.
Node DirEntry::debug() const {
  return std::visit(Overloaded{
                        [](const dir_entry::Alias& a) {
                          return Node::record("Alias", {{"handle", Node::str(a.handle)},
                                                        {"subject", optional_str(a.subject)},
                                                        {"page_token", optional_str(a.page_token)}});
                        },
                        [](const dir_entry::Ledger&) { return Node::atom("Ledger"); },
                    },
                    cmd);
}

// The client is built before dispatch, so both forms need it.
void DirEntry::find(const Context& context) const {
  auto client = directory_client(context);
  std::visit(Overloaded{
                 [&](const dir_entry::Alias& a) { find_alias(client, a); },
                 [&](const dir_entry::Ledger&) { find_ledgers(client); },
             },
             cmd);
}

// Copies the raw account set id byte for byte into a Uuid; any length other than the Uuid's byte
// count throws Error. An alias type number that alias_type_from_i32 does not know falls back to
// AliasType::Handle instead of failing.
PrettyAlias PrettyAlias::try_from(const r42::directory::Alias& alias) {
  const std::string& id = alias.account_set_id();
  sdk::types::Uuid uuid;
  if (id.size() != uuid.bytes.size()) {
    throw Error("invalid length: expected 16 bytes, found " + std::to_string(id.size()));
  }
  std::copy(id.begin(), id.end(), uuid.bytes.begin());
  auto type = protos::directory::alias_type_from_i32(alias.alias_type());
  return PrettyAlias{alias.handle(), type.value_or(protos::directory::AliasType::Handle), uuid, alias.operator_()};
}

Node PrettyAlias::debug() const {
  return Node::record("PrettyAlias", {{"_handle", Node::str(handle)},
                                      {"_alias_type", Node::atom(std::string(protos::directory::debug_name(alias_type)))},
                                      {"_account_set_id", account_set_id.debug()},
                                      {"_operator", Node::str(operator_)}});
}

}  // namespace r42::cli::commands
