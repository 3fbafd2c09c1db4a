/*
 * Implements the `get` command, which looks up one item of fourteen kinds and prints it: ledger
 * accounts, stored records, actions, transfers, keys, images, directory entries and the block
 * height. A single constexpr table, kKinds, drives every form. command() turns each entry into a
 * subcommand with its arguments, read() matches a parsed subcommand's name against the table, and
 * read_batch() picks an entry by the position of its batch name and hands it that kind's field
 * list. Each reader yields one alternative of the Get variant held in cmd. debug() and run() then
 * visit cmd: debug() builds a debug tree, and run() calls the matching client and writes the
 * result to standard output, with some notes going to standard error.
 */
#include "r42/cli/commands/get.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common.hpp"
#include "directory/api.pb.h"
#include "r42/base/base64.hpp"
#include "r42/base/debug.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/cli/utils/image_name.hpp"
#include "r42/protos/directory.hpp"
#include "r42/sdk/directory_client.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/types/transfer.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using collections::BinFormat;
using sdk::output::Format;
using sdk::types::AccountId;
using sdk::types::ResourceId;

namespace {

// ---------------------------------------------------------------------------------------------
// Command line

// The arguments of the lookups of a stored record.
template <typename Id>
std::vector<cmdline::Arg> store_item_args() {
  // The check runs Id::from_str on the text, the same parse read_store_item repeats later, so a
  // malformed id is refused by the parser before any reader sees it.
  return {cmdline::Arg::positional_value("id", "ID")
              .with_help("The record id")
              .make_required()
              .with_check(check_with([](const std::string& t) { return Id::from_str(t); })),
          // Only the lookups of stored records take the short alias of --format.
          format_arg().with_aliases({"fmt"})};
}

// Shared by `action` and `transfer`: a required positional transaction id that must parse as an
// unsigned 64-bit number, the same parse their readers apply again.
cmdline::Arg transaction_id_arg() {
  return cmdline::Arg::positional_value("id", "ID")
      .with_help("The transaction id")
      .make_required()
      .with_check(check_with(utils::parse_u64));
}

// `-f, --format <FORMAT>` of the key kinds: a byte format, base64 by default, without help text.
cmdline::Arg bin_format_arg() {
  // The default is the text of Base64, and the accepted values are exactly BinFormat::texts, which
  // is what lets take_bin_format call value() on the parsed text.
  return cmdline::Arg::option("format", "format", "FORMAT")
      .with_short('f')
      .with_default(std::string(BinFormat(BinFormat::Base64).text()))
      .with_possible_values(std::vector<std::string>(BinFormat::texts.begin(), BinFormat::texts.end()));
}

BinFormat take_bin_format(const cmdline::Matches& matches) {
  // Having no format entry at all is reported as a missing argument, while an entry that holds no
  // value falls back to Base64 below.
  if (!matches.contains("format")) throw cmdline::ReadError::missing_argument("format");
  auto text = matches.value("format");
  if (!text) return BinFormat::Base64;
  // The parser admitted only the listed texts.
  return BinFormat::from_text(*text).value();
}

// Builds the command-line form of a stored-record lookup from the id and format entries declared
// by store_item_args.
template <typename Id>
GetStoreItemArgs<Id> read_store_item(cmdline::Matches& matches) {
  Id id = Id::from_str(take_value(matches, "id"));
  return GetStoreItemArgs<Id>{std::move(id), take_format(matches)};
}

// ---------------------------------------------------------------------------------------------
// Batch files

// The fields of the kinds' batch records, in order.
using Fields = std::span<const std::string_view>;
// Each array lists the field names a batch record of that kind may hold; kIdAndFormat serves every
// stored-record kind and `action`, and the one-element arrays let batch_text_field take its field
// name from fields[0].
constexpr std::array<std::string_view, 2> kIdAndFormat = {"id", "format"};
constexpr std::array<std::string_view, 3> kTransferFields = {"id", "enhanced", "format"};
constexpr std::array<std::string_view, 1> kObjectId = {"object_id"};
constexpr std::array<std::string_view, 1> kName = {"name"};
constexpr std::array<std::string_view, 1> kFormat = {"format"};

// The record of a stored record's lookup: id and format.
template <typename Id, typename ReadId>
GetStoreItemArgs<Id> batch_store_item(const batch::Value& value, batch::Strictness strictness, ReadId read_id,
                                      Fields fields) {
  // The expected-type text names GetStoreItemArgs for every stored kind, so a batch error reads
  // the same whichever kind chose this reader.
  batch::Record record(value, "struct GetStoreItemArgs", fields, strictness);
  Id id = record.required("id", read_id);
  // Only id is required; a record without format gets Format::Raw.
  return GetStoreItemArgs<Id>{std::move(id), record.or_default("format", batch::format, Format::Raw)};
}

// The one text field of `directoryEntry` and `image`.
std::string batch_text_field(const batch::Value& value, batch::Strictness strictness, std::string expecting,
                             Fields fields) {
  batch::Record record(value, std::move(expecting), fields, strictness);
  // fields must hold at least one name, because the first one is the single required text field:
  // `object_id` for directory entries and `name` for images.
  return record.required(fields[0], batch::text);
}

// The byte format of `keyPair` and `publicKey`, which must be written.
BinFormat batch_bin_format(const batch::Value& value, batch::Strictness strictness, std::string expecting,
                           Fields fields) {
  batch::Record record(value, std::move(expecting), fields, strictness);
  return record.required("format", BinFormat::from_batch);
}

// ---------------------------------------------------------------------------------------------
// The kinds

// A nested command of `get`: its name, hidden alias (empty: none), about text, batch name and
// the fields of its batch record (none for a kind without arguments), its arguments on the
// command line, and the readers of both forms; the batch reader is handed the kind's fields.
struct Kind {
  std::string_view name;
  std::string_view alias;
  std::string_view about;
  std::string_view batch_name;
  Fields batch_fields;
  // Captureless lambdas convert to these plain function pointers, which lets Kind values sit in
  // the constexpr kKinds table.
  std::vector<cmdline::Arg> (*args)();
  Get (*read)(cmdline::Matches& matches);
  // Receives the variant picked by batch::variant and, from read_batch, this same Kind's
  // batch_fields.
  Get (*read_batch)(const batch::Variant& chosen, batch::Strictness strictness, Fields fields);
};

// The lookup of a stored record by an id that `Reader` reads in a batch file.
template <class K, class Id, class Reader>
constexpr Kind stored(std::string_view name, std::string_view alias, std::string_view about,
                      std::string_view batch_name) {
  // Every stored kind shares kIdAndFormat, store_item_args<Id> and read_store_item<Id>; only the
  // alternative K, the Id type and the batch id reader differ.
  return {name,
          alias,
          about,
          batch_name,
          kIdAndFormat,
          store_item_args<Id>,
          [](cmdline::Matches& matches) -> Get { return K{read_store_item<Id>(matches)}; },
          [](const batch::Variant& chosen, batch::Strictness strictness, Fields fields) -> Get {
            // In a batch file the id goes through batch::parsed<Reader> rather than Id::from_str,
            // so the two forms use different readers for the same id.
            return K{batch_store_item<Id>(chosen.value(), strictness, batch::parsed<Reader>, fields)};
          }};
}

template <class K>
constexpr Kind document(std::string_view name, std::string_view alias, std::string_view about,
                        std::string_view batch_name) {
  // Record kinds looked up by resource id: ResourceId on the command line, read by
  // ResourceIdVisitor in batch files.
  return stored<K, ResourceId, sdk::types::ResourceIdVisitor>(name, alias, about, batch_name);
}

// A kind without arguments; in a batch file its bare name, or its name with null.
template <class K>
constexpr Kind unit(std::string_view name, std::string_view alias, std::string_view about,
                    std::string_view batch_name) {
  // The empty field list and the empty argument list mean the subcommand takes no options and its
  // batch reader ignores the fields it is handed.
  return {name,
          alias,
          about,
          batch_name,
          {},
          [] { return std::vector<cmdline::Arg>(); },
          [](cmdline::Matches&) -> Get { return K{}; },
          [](const batch::Variant& chosen, batch::Strictness, Fields) -> Get {
            // A bare batch name (no content) and a name paired with null both pass; any other
            // content is refused as not a unit variant.
            if (chosen.content && !chosen.content->is_null()) batch::refuse_type(*chosen.content, "unit variant");
            return K{};
          }};
}

// In the order of help and of the kinds of `Get`; the position of a kind is also the one a
// batch file may name it by.
constexpr std::array<Kind, 14> kKinds = {{
    stored<get::Account, AccountId, sdk::types::HexAccountId>("account", "la", "Get ledger account information by id",
                                                              "account"),
    document<get::AccountMetadata>("account-metadata", "a", "Get an account metadata record by id", "accountMetadata"),
    document<get::AccountSet>("account-set", "as", "Get an account set record by id", "accountSet"),
    {"action", "ac", "Get an action by tx id", "action", kIdAndFormat,
     [] {
       // The id here is a raw u64 transaction id rather than a record id, so `action` is spelled
       // out instead of using stored().
       return std::vector<cmdline::Arg>{transaction_id_arg(), format_arg()};
     },
     [](cmdline::Matches& matches) -> Get {
       // Parses again the text the parser already checked with parse_u64.
       std::uint64_t id = utils::parse_u64(take_value(matches, "id"));
       return get::Action{id, take_format(matches)};
     },
     [](const batch::Variant& chosen, batch::Strictness strictness, Fields fields) -> Get {
       // Same field list as the stored records, but the id is read as an unsigned integer, and
       // format falls back to Format::Raw when absent.
       batch::Record action(chosen.value(), "struct variant Get::Action", fields, strictness);
       std::uint64_t id = action.required("id", batch::unsigned_integer);
       return get::Action{id, action.or_default("format", batch::format, Format::Raw)};
     }},
    document<get::Bank>("bank", "b", "Get a bank record by id", "bank"),
    unit<get::BlockHeight>("block-height", "bh", "Get current block height", "blockHeight"),
    {"directory-entry", "d", "Get a directory entry", "directoryEntry", kObjectId,
     [] {
       // --object-id (short -o) is required and has no check attached; the text is passed on to
       // the directory call unchanged.
       return std::vector<cmdline::Arg>{
           cmdline::Arg::option("object_id", "object-id", "OBJECT_ID").with_short('o').make_required()};
     },
     [](cmdline::Matches& matches) -> Get { return get::DirectoryEntry{take_value(matches, "object_id")}; },
     [](const batch::Variant& chosen, batch::Strictness strictness, Fields fields) -> Get {
       // object_id is the first entry of kObjectId, which batch_text_field requires.
       return get::DirectoryEntry{
           batch_text_field(chosen.value(), strictness, "struct variant Get::DirectoryEntry", fields)};
     }},
    {"image", "i", "Get a profile image by id", "image", kName,
     [] {
       // The name is kept as given here; run turns it into a path segment through
       // image_name_segment.
       return std::vector<cmdline::Arg>{
           cmdline::Arg::positional_value("name", "NAME").with_help("Image name").make_required()};
     },
     [](cmdline::Matches& matches) -> Get { return get::Image{take_value(matches, "name")}; },
     [](const batch::Variant& chosen, batch::Strictness strictness, Fields fields) -> Get {
       return get::Image{batch_text_field(chosen.value(), strictness, "struct variant Get::Image", fields)};
     }},
    {"key-pair", "sk", "Display a key pair stored in a file or in R42_SIGNING_KEY env variable", "keyPair", kFormat,
     [] { return std::vector<cmdline::Arg>{bin_format_arg()}; },
     [](cmdline::Matches& matches) -> Get { return get::KeyPair{take_bin_format(matches)}; },
     [](const batch::Variant& chosen, batch::Strictness strictness, Fields fields) -> Get {
       // The key kinds carry only a byte format; the key bytes themselves come from the context at
       // run time.
       return get::KeyPair{batch_bin_format(chosen.value(), strictness, "struct variant Get::KeyPair", fields)};
     }},
    unit<get::OfflineKey>("offline-key", "", "Get offline public key", "offlineKey"),
    {"public-key", "pk", "Display a public key from a key pair stored in a file or in R42_SIGNING_KEY env variable",
     "publicKey", kFormat, [] { return std::vector<cmdline::Arg>{bin_format_arg()}; },
     [](cmdline::Matches& matches) -> Get { return get::PublicKey{take_bin_format(matches)}; },
     [](const batch::Variant& chosen, batch::Strictness strictness, Fields fields) -> Get {
       return get::PublicKey{batch_bin_format(chosen.value(), strictness, "struct variant Get::PublicKey", fields)};
     }},
    document<get::Role>("role", "r", "Get a role record by id", "role"),
    document<get::RoleBinding>("role-binding", "rb", "Get a role binding record by id", "roleBinding"),
    {"transfer", "t", "Get a transfer by id", "transfer", kTransferFields,
     [] {
       // enhanced is a plain flag, so on the command line it reads as false when not given.
       return std::vector<cmdline::Arg>{
           transaction_id_arg(),
           cmdline::Arg::flag("enhanced", "enhanced").with_short('e').with_help("Set enhanced result"), format_arg()};
     },
     [](cmdline::Matches& matches) -> Get {
       std::uint64_t id = utils::parse_u64(take_value(matches, "id"));
       bool enhanced = read_flag(matches, "enhanced");
       return get::Transfer{id, enhanced, take_format(matches)};
     },
     // `enhanced` must be written, unlike on the command line.
     [](const batch::Variant& chosen, batch::Strictness strictness, Fields fields) -> Get {
       // Unlike the other batch readers here, this record has three fields, listed in
       // kTransferFields.
       batch::Record transfer(chosen.value(), "struct variant Get::Transfer", fields, strictness);
       std::uint64_t id = transfer.required("id", batch::unsigned_integer);
       bool enhanced = transfer.required("enhanced", batch::boolean);
       return get::Transfer{id, enhanced, transfer.or_default("format", batch::format, Format::Raw)};
     }},
}};
// Only the count is checked here, not that each entry's readers build the alternative at the same
// position.
static_assert(kKinds.size() == std::variant_size_v<Get>);

// Built at compile time by an immediately invoked lambda, so kBatchNames[i] is
// kKinds[i].batch_name, and an index chosen among the batch names is a valid index into kKinds.
constexpr auto kBatchNames = [] {
  std::array<std::string_view, kKinds.size()> names{};
  for (std::size_t i = 0; i < kKinds.size(); ++i) names[i] = kKinds[i].batch_name;
  return names;
}();

// ---------------------------------------------------------------------------------------------
// Debug forms

template <typename Id>
Node store_item_debug(std::string variant, const GetStoreItemArgs<Id>& args) {
  // A tuple named after the alternative, whose single element is a GetStoreItemArgs record of id
  // and format.
  return Node::tuple(std::move(variant),
                     {Node::record("GetStoreItemArgs", {{"id", args.id.debug()}, {"format", format_debug(args.format)}})});
}

// ---------------------------------------------------------------------------------------------
// Runs

std::string id_bytes(ResourceId id) {
  // Records are asked for by the raw bytes of their DocumentId, copied into a std::string for the
  // client calls.
  auto bytes = sdk::types::DocumentId(std::move(id)).into_vec();
  return std::string(bytes.begin(), bytes.end());
}

// Key bytes are printed in any byte format but as a UUID.
constexpr std::array<BinFormat, 1> kNoUuid = {BinFormat::Uuid};

// Looks up the URL record of one directory object and writes the pretty form of the reply, plus a
// newline, to standard output.
void object_url(const Context& context, const get::DirectoryEntry& c) {
  // The object's URLs are no secret of the user's: the call goes without a bearer token.
  sdk::DirectoryServiceClient client(context.channel());
  r42::directory::GetObjectUrlRequest request;
  request.set_object_id(c.object_id);
  sdk::output::write_stdout(protos::directory::pretty(client.get_object_url(request)) + "\n");
}

void image(const Context& context, const get::Image& c) {
  auto client = context.image_client();
  // The name is turned into a path segment by image_name_segment before the request.
  auto bytes = client.get_image(utils::image_name_segment(c.name));
  // An empty reply is taken as no such image: a note goes to standard error, nothing goes to
  // standard output, and no exception is thrown.
  if (bytes.empty()) {
    write_stderr("Image " + c.name + " not found\n");
    return;
  }
  // A found image is printed as base64 text on one line.
  sdk::output::write_stdout(base::base64::encode(bytes) + "\n");
}

// The public key of the transaction's sender from the block explorer's audit record, or none
// (with a note on standard error) when the record cannot be had. The reply is not signed, so
// at least it must name the transaction asked for.
std::optional<std::string> transfer_sender(const Context& context, std::uint64_t id) {
  auto client = context.block_explorer_client();
  sdk::types::AuditLog log;
  try {
    // Only sdk::R42Error is turned into a note; any other exception from the client leaves this
    // function and so ends the transfer lookup too.
    log = client.get_audit_log(id);
  } catch (const sdk::R42Error& e) {
    write_stderr("Failed to get audit log: " + std::string(e.what()) + "\n");
    return std::nullopt;
  }
  bool same = false;
  try {
    // A tx_id that does not parse as a u64 throws Error, which leaves same false, so a non-numeric
    // id counts as a mismatch rather than an error.
    same = utils::parse_u64(log.tx_id) == id;
  } catch (const Error&) {
  }
  if (!same) {
    // The returned tx_id is quoted in the message, so an empty or unexpected value stays visible.
    write_stderr("Failed to get audit log: audit record names transaction " + base::debug::quote(log.tx_id) +
                 ", not " + std::to_string(id) + "\n");
    return std::nullopt;
  }
  return std::move(log.public_key);
}

// The sender is fetched before the transfer itself; if that lookup fails, tx_sender stays empty
// and the transfer is still fetched and printed.
void transfer(Context& context, const get::Transfer& c) {
  sdk::types::TransferView view;
  view.tx_sender = transfer_sender(context, c.id);
  // enhanced selects get_enhanced_transfer instead of get_transfer; both fill the same body field
  // of the view.
  if (c.enhanced) {
    view.body = context.client().get_enhanced_transfer(c.id);
  } else {
    view.body = context.client().get_transfer(c.id);
  }
  sdk::output::PrettyPrint::print(view, c.format);
}

}  // namespace

cmdline::Command GetCommand::header() { return top_level("get", {"g"}, "Get an item by id", true); }

cmdline::Command GetCommand::command() {
  auto c = header();
  // Subcommands appear in kKinds order, and each kind's args function is called here, so every
  // build of the command gets fresh Arg values.
  for (const auto& kind : kKinds) {
    std::vector<std::string> aliases;
    // A kind whose alias is empty (offline-key) gets no alias at all, rather than an empty one.
    if (!kind.alias.empty()) aliases.emplace_back(kind.alias);
    c.subcommands.push_back(
        subcommand(std::string(kind.name), std::move(aliases), std::string(kind.about), kind.args()));
  }
  return c;
}

GetCommand GetCommand::read(cmdline::Matches& matches) {
  // Only the chosen subcommand's own Matches are handed to the kind's reader.
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  for (const auto& kind : kKinds) {
    // Names are compared with kKinds entries in order; a name that matches none ends in
    // unrecognized_subcommand below.
    if (kind.name == name) return {kind.read(sub)};
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

GetCommand GetCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  // The entry must be a record whose only field cmd names the kind.
  auto record = batch::Record::entry(entry, "Get", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  // chosen.index points into kBatchNames, and therefore into kKinds, because one array is built
  // from the other in the same order.
  const Kind& kind = kKinds[chosen.index];
  return {kind.read_batch(chosen, strictness, kind.batch_fields)};
}

// Exposes the same compile-time array that read_batch chooses from.
std::span<const std::string_view> GetCommand::batch_names() { return kBatchNames; }

std::span<const std::string_view> GetCommand::batch_fields(std::string_view name) {
  return batch::fields_named(kKinds, name);
}

Node GetCommand::debug() const { return Node::record("Get", {{"cmd", cmd_debug()}}); }

Node GetCommand::cmd_debug() const {
  // Stored-record kinds share store_item_debug, the two kinds without arguments become bare atoms,
  // and the rest become records of their fields, each named after its alternative.
  return std::visit(Overloaded{
                        [](const get::Account& c) { return store_item_debug("Account", c.args); },
                        [](const get::AccountMetadata& c) { return store_item_debug("AccountMetadata", c.args); },
                        [](const get::AccountSet& c) { return store_item_debug("AccountSet", c.args); },
                        [](const get::Action& c) {
                          return Node::record("Action",
                                              {{"id", Node::number(c.id)}, {"format", format_debug(c.format)}});
                        },
                        [](const get::Bank& c) { return store_item_debug("Bank", c.args); },
                        [](const get::BlockHeight&) { return Node::atom("BlockHeight"); },
                        [](const get::DirectoryEntry& c) {
                          return Node::record("DirectoryEntry", {{"object_id", Node::str(c.object_id)}});
                        },
                        [](const get::Image& c) { return Node::record("Image", {{"name", Node::str(c.name)}}); },
                        [](const get::KeyPair& c) { return Node::record("KeyPair", {{"format", c.format.debug()}}); },
                        [](const get::OfflineKey&) { return Node::atom("OfflineKey"); },
                        [](const get::PublicKey& c) { return Node::record("PublicKey", {{"format", c.format.debug()}}); },
                        [](const get::Role& c) { return store_item_debug("Role", c.args); },
                        [](const get::RoleBinding& c) { return store_item_debug("RoleBinding", c.args); },
                        [](const get::Transfer& c) {
                          return Node::record("Transfer", {{"id", Node::number(c.id)},
                                                           {"enhanced", Node::boolean(c.enhanced)},
                                                           {"format", format_debug(c.format)}});
                        },
                    },
                    cmd);
}

void GetCommand::run(Context& context) {
  using sdk::output::PrettyPrint;
  // Alternatives are taken by non-const reference because several branches move the id out of cmd,
  // which leaves those ids moved-from after the run.
  std::visit(
      Overloaded{
          [&](get::Account& c) { PrettyPrint::print(context.client().get_account(c.args.id), c.args.format); },
          [&](get::AccountMetadata& c) {
            // Metadata, account sets, roles and role bindings are fetched by the bytes of their
            // DocumentId, whereas accounts go by AccountId and banks go through sdk::get_bank.
            PrettyPrint::print(context.client().get_account_metadata(id_bytes(std::move(c.args.id))), c.args.format);
          },
          [&](get::AccountSet& c) {
            PrettyPrint::print(context.client().get_account_set(id_bytes(std::move(c.args.id))), c.args.format);
          },
          [&](get::Action& c) { PrettyPrint::print(context.client().get_action(c.id), c.format); },
          [&](get::Bank& c) {
            PrettyPrint::print(sdk::get_bank(context.client(), sdk::types::DocumentId(std::move(c.args.id))),
                               c.args.format);
          },
          [&](get::BlockHeight&) {
            // The height is printed as a decimal number on its own line.
            sdk::output::write_stdout(std::to_string(context.client().get_block_height()) + "\n");
          },
          [&](get::DirectoryEntry& c) { object_url(context, c); },
          [&](get::Image& c) { image(context, c); },
          [&](get::KeyPair& c) { BinFormat::print_bytes(c.format, context.raw_key().span(), kNoUuid); },
          [&](get::OfflineKey&) {
            // The offline key is printed as base64 on one line.
            sdk::output::write_stdout(base::base64::encode(context.client().get_offline_key()) + "\n");
          },
          [&](get::PublicKey& c) { BinFormat::print_bytes(c.format, context.signer().public_key(), kNoUuid); },
          [&](get::Role& c) {
            auto role = context.client().get_role(id_bytes(std::move(c.args.id)));
            // The fetched role is converted to collections::roles::Role before it is printed.
            PrettyPrint::print(collections::roles::Role::try_from(std::move(role)), c.args.format);
          },
          [&](get::RoleBinding& c) {
            PrettyPrint::print(context.client().get_role_binding(id_bytes(std::move(c.args.id))), c.args.format);
          },
          [&](get::Transfer& c) { transfer(context, c); },
      },
      cmd);
}

}  // namespace r42::cli::commands
