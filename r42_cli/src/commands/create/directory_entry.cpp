/*
 * Builds, reads and runs the directory-entry command, which has three forms: alias, ledger and
 * object-url. A CreateDirEntry holds exactly one of these forms in its cmd variant. command()
 * describes the command line; read() fills the variant from parsed command-line matches, and
 * read_batch() fills it from a batch map keyed by form name. create() opens a directory client
 * first and then dispatches on the variant to one helper per form, each of which turns the stored
 * fields into a directory request. debug() renders the same variant as a node tree, using the
 * batch field names.
 */
#include "r42/cli/commands/create/directory_entry.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "../common.hpp"
#include "directory/api.pb.h"
#include "r42/cli/directory_client.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/protos/directory.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using sdk::types::Uuid;

namespace {

// Keys that read_batch tests, in this order. They are the batch spelling of the three forms, so
// objectUrl is camel case where the command line says object-url.
constexpr std::array<std::string_view, 3> kBatchNames = {"alias", "ledger", "objectUrl"};

// Serves both as the check on --account-set-id and as the parser in read(), so any text the check
// accepted parses again without error.
Uuid parse_uuid(const std::string& text) { return sdk::types::UuidVisitor::read(text); }

// Every option built here is one the parser demands, with a short letter and help text attached.
cmdline::Arg required_option(std::string id, std::string long_name, std::string value_name, char short_name,
                             std::string help) {
  return cmdline::Arg::option(std::move(id), std::move(long_name), std::move(value_name))
      .with_short(short_name)
      .with_help(std::move(help))
      .make_required();
}

// All five fields are required. A missing one fails inside record.required, and strictness decides
// how keys outside the listed five are treated. account_set_id is parsed with the same UuidVisitor
// that parse_uuid reads with.
create_dir_entry::Alias batch_alias(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct variant CreateDirEntry::Alias",
                       {"handle", "display_name", "alias_type", "account_set_id", "operator"}, strictness);
  create_dir_entry::Alias alias;
  alias.handle = record.required("handle", batch::text);
  alias.display_name = record.required("display_name", batch::text);
  alias.alias_type = record.required("alias_type", batch::text);
  alias.account_set_id = record.required("account_set_id", batch::parsed<sdk::types::UuidVisitor>);
  alias.operator_ = record.required("operator", batch::text);
  return alias;
}

// Same shape as batch_alias, but only operator and url are admitted and both are required.
create_dir_entry::Ledger batch_ledger(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct variant CreateDirEntry::Ledger", {"operator", "url"}, strictness);
  create_dir_entry::Ledger ledger;
  ledger.operator_ = record.required("operator", batch::text);
  ledger.url = record.required("url", batch::text);
  return ledger;
}

// The alias type is matched after uppercasing, so "phone", "Phone" and "PHONE" find the same enum
// name. An unknown type throws before any request is built or sent.
void create_alias(const sdk::DirectoryServiceClient& client, const create_dir_entry::Alias& a) {
  auto type = protos::directory::alias_type_from_str_name(utils::uppercase(a.alias_type));
  if (!type) throw Error("Invalid alias type");
  r42::directory::Alias request;
  request.set_handle(a.handle);
  request.set_display_name(a.display_name);
  // The account set id is sent as the UUID's raw bytes, not as its text form.
  request.set_account_set_id(std::string(a.account_set_id.bytes.begin(), a.account_set_id.bytes.end()));
  request.set_operator_(a.operator_);
  request.set_alias_type(static_cast<r42::directory::Alias_Type>(*type));
  client.create_alias(request);
}

void create_ledger_entry(const sdk::DirectoryServiceClient& client, const create_dir_entry::Ledger& l) {
  r42::directory::Ledger request;
  request.set_operator_(l.operator_);
  request.set_url(l.url);
  client.create_ledger(request);
}

// Takes no input; the server's reply is pretty-printed to stdout with a trailing newline.
void create_object_url(const sdk::DirectoryServiceClient& client) {
  auto reply = client.create_object_url();
  sdk::output::write_stdout(protos::directory::pretty(reply) + "\n");
}

}  // namespace

cmdline::Command CreateDirEntry::command() {
  // A lambda rather than one Arg, so that alias and ledger each get their own copy of the operator
  // option.
  auto operator_arg = [] { return required_option("operator", "operator", "OPERATOR", 'o', "Operator id"); };
  auto c = top_level("directory-entry", {"d"}, "Create a directory entry (first requires keycloak auth. See `r42 auth`)",
                     true);
  // The subcommand names here must match the strings read() compares against: "alias", "ledger"
  // and "object-url".
  c.subcommands = {
      subcommand("alias", {"a"}, "Create a new alias entry in directory",
                 {
                     required_option("handle", "handle", "HANDLE", 'a', "Alias handle (unique)"),
                     required_option("display_name", "display-name", "DISPLAY_NAME", 'd', "Display name"),
                     required_option("alias_type", "alias-type", "ALIAS_TYPE", 't',
                                     "Set alias type (handle, phone, email)"),
                     required_option("account_set_id", "account-set-id", "ACCOUNT_SET_ID", 'i',
                                     "Set 'account set' id the alias is linked to")
                         .with_check(check_with(parse_uuid)),
                     operator_arg(),
                 }),
      subcommand("ledger", {}, "Create a new ledger entry in directory",
                 {operator_arg(), required_option("url", "url", "URL", 'u', "Ledger url")}),
      subcommand("object-url", {"o"}, "Create an S3 object url", {}),
  };
  return c;
}

// A command line without a subcommand throws missing_subcommand. A name outside the three forms
// throws unrecognized_subcommand. Each option read with take_value was declared required, so the
// parser has already ensured it is present.
CreateDirEntry CreateDirEntry::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "alias") {
    create_dir_entry::Alias alias;
    alias.handle = take_value(sub, "handle");
    alias.display_name = take_value(sub, "display_name");
    alias.alias_type = take_value(sub, "alias_type");
    // The text is parsed a second time here; the option's check has already accepted it, so this
    // parse does not fail on command-line input.
    alias.account_set_id = parse_uuid(take_value(sub, "account_set_id"));
    alias.operator_ = take_value(sub, "operator");
    return {std::move(alias)};
  }
  if (name == "ledger") {
    create_dir_entry::Ledger ledger;
    ledger.operator_ = take_value(sub, "operator");
    ledger.url = take_value(sub, "url");
    return {std::move(ledger)};
  }
  if (name == "object-url") return {create_dir_entry::ObjectUrl{}};
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

// The value must be a map. Its entries are walked in the order entries() gives them, and the first
// text key that names a form decides the result; unsigned keys and unknown text keys are passed
// over. A map holding both "ledger" and "alias" therefore yields whichever of the two comes first.
CreateDirEntry CreateDirEntry::read_batch(const batch::Value& value, batch::Strictness strictness) {
  if (!value.is_map()) batch::refuse_type(value, "struct variant Create::DirectoryEntry");
  for (const auto& [key, content] : value.entries()) {
    // Other keys are passed over, but a key that is neither text nor a number of the unsigned
    // kind makes the map no directory entry.
    if (key.kind() == batch::Value::Kind::Unsigned) continue;
    if (!key.is_text()) batch::refuse_type(key, "a string or an unsigned integer key");
    const std::string& name = key.as_text();
    if (name == kBatchNames[0]) return {batch_alias(content, strictness)};
    if (name == kBatchNames[1]) return {batch_ledger(content, strictness)};
    if (name == kBatchNames[2]) {
      // objectUrl carries no fields, so only null or an empty map is accepted. A string, a number
      // or a map such as {"x": 1} is refused as not a unit variant.
      if (!content.is_null() && !(content.is_map() && content.entries().empty())) {
        batch::refuse_type(content, "unit variant");
      }
      return {create_dir_entry::ObjectUrl{}};
    }
  }
  // Reached when no entry names a form; this includes an empty map.
  batch::refuse("no variant of CreateDirEntry found");
}

// Each form is rendered with the same field names its batch record uses; ObjectUrl, which has no
// fields, becomes a bare atom.
Node CreateDirEntry::debug() const {
  return std::visit(Overloaded{
                        [](const create_dir_entry::Alias& a) {
                          return Node::record("Alias", {{"handle", Node::str(a.handle)},
                                                        {"display_name", Node::str(a.display_name)},
                                                        {"alias_type", Node::str(a.alias_type)},
                                                        {"account_set_id", a.account_set_id.debug()},
                                                        {"operator", Node::str(a.operator_)}});
                        },
                        [](const create_dir_entry::Ledger& l) {
                          return Node::record("Ledger", {{"operator", Node::str(l.operator_)}, {"url", Node::str(l.url)}});
                        },
                        [](const create_dir_entry::ObjectUrl&) { return Node::atom("ObjectUrl"); },
                    },
                    cmd);
}

void CreateDirEntry::create(const Context& context) const {
  // The client comes first, so that a run without server or token fails the same way for
  // every form.
  auto client = directory_client(context);
  // Each helper builds and sends its own request through the one client made above.
  std::visit(Overloaded{
                 [&](const create_dir_entry::Alias& a) { create_alias(client, a); },
                 [&](const create_dir_entry::Ledger& l) { create_ledger_entry(client, l); },
                 [&](const create_dir_entry::ObjectUrl&) { create_object_url(client); },
             },
             cmd);
}

}  // namespace r42::cli::commands
