/*
 * Defines the `create` command with all thirteen nested kinds, driven by the kKinds table.
 * command() adds each kind's subcommand in table order. read matches the command-line name and
 * read_batch matches the batch name, and each calls that kind's reader to produce the Create
 * variant kept in cmd. debug names the variant through kVariantNames, and document_operation turns
 * the document-backed kinds into insert operations. run sends each kind to its own store, create
 * or run path with the shared Context.
 */
#include "r42/cli/commands/create.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../common.hpp"
#include "r42/cli/commands/create/store.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/protos/document.hpp"
#include "sdk/document.pb.h"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

// Every nested command of `create`, by its batch name; the position in this list is the one a
// batch file may name it by, and the index of its kind in `Create`.
constexpr std::array<std::string_view, 13> kBatchNames = {
    "account", "accountMetadata", "accountSet", "bank",        "collectionMetadata", "directoryEntry", "image",
    "keyPair", "offlineToken",    "role",       "roleBinding", "transfer",           "uuid",
};

// The nested commands: name on the command line, batch name, the
// command line, and the readers of both forms.
struct Kind {
  // Matched against the subcommand name in read, so each name must be unique within kKinds.
  std::string_view name;
  // Has to equal an entry of kBatchNames, otherwise read_batch finds no reader and throws
  // logic_error.
  std::string_view batch_name;
  // These are plain function pointers, so the table can be a const array of uniform rows.
  cmdline::Command (*command)();
  Create (*read)(cmdline::Matches& matches);
  Create (*read_batch)(const batch::Value& value, batch::Strictness strictness);
};

// Adapts Args::read so its result converts to Create; this works for any Args type that is an
// alternative of Create.
template <class Args>
Create read_args(cmdline::Matches& matches) {
  return Args::read(matches);
}
template <class Args>
Create read_args_batch(const batch::Value& value, batch::Strictness strictness) {
  return Args::read_batch(value, strictness);
}
// A directory entry is wrapped in create::DirectoryEntry rather than stored as its args, so it
// needs its own adapters instead of read_args.
Create read_directory_entry(cmdline::Matches& matches) { return create::DirectoryEntry{CreateDirEntry::read(matches)}; }
Create read_directory_entry_batch(const batch::Value& value, batch::Strictness strictness) {
  return create::DirectoryEntry{CreateDirEntry::read_batch(value, strictness)};
}

// In the order of help.
const std::array<Kind, 13> kKinds = {{
    {"account", "account", &CreateLedgerAccountArgs::command, &read_args<CreateLedgerAccountArgs>,
     &read_args_batch<CreateLedgerAccountArgs>},
    {"account-metadata", "accountMetadata", &CreateAccountMetadataArgs::command,
     &read_args<CreateAccountMetadataArgs>, &read_args_batch<CreateAccountMetadataArgs>},
    {"account-set", "accountSet", &CreateAccountSetArgs::command, &read_args<CreateAccountSetArgs>,
     &read_args_batch<CreateAccountSetArgs>},
    {"bank", "bank", &CreateBankArgs::command, &read_args<CreateBankArgs>, &read_args_batch<CreateBankArgs>},
    {"collection-metadata", "collectionMetadata", &create::CollectionMetadata::command,
     &read_args<create::CollectionMetadata>, &read_args_batch<create::CollectionMetadata>},
    {"directory-entry", "directoryEntry", &CreateDirEntry::command, &read_directory_entry,
     &read_directory_entry_batch},
    {"image", "image", &create::Image::command, &read_args<create::Image>, &read_args_batch<create::Image>},
    {"key-pair", "keyPair", &create::KeyPair::command, &read_args<create::KeyPair>, &read_args_batch<create::KeyPair>},
    {"offline-token", "offlineToken", &create::OfflineToken::command, &read_args<create::OfflineToken>,
     &read_args_batch<create::OfflineToken>},
    {"role", "role", &CreateRoleArgs::command, &read_args<CreateRoleArgs>, &read_args_batch<CreateRoleArgs>},
    {"role-binding", "roleBinding", &CreateRoleBindingArgs::command, &read_args<CreateRoleBindingArgs>,
     &read_args_batch<CreateRoleBindingArgs>},
    {"transfer", "transfer", &CreateTransferArgs::command, &read_args<CreateTransferArgs>,
     &read_args_batch<CreateTransferArgs>},
    {"uuid", "uuid", &create::Uuid::command, &read_args<create::Uuid>, &read_args_batch<create::Uuid>},
}};

// The name of each kind of `Create` in debug forms, by index.
constexpr std::array<std::string_view, 13> kVariantNames = {
    "Account",      "AccountMetadata", "AccountSet", "Bank",     "CollectionMetadata", "DirectoryEntry", "Image",
    "KeyPair",      "OfflineToken",    "Role",       "RoleBinding", "Transfer",        "Uuid",
};
// Ensures that every alternative of Create has a debug name. Names are read by cmd.index(), so
// their order must follow Create's alternatives.
static_assert(std::variant_size_v<Create> == kVariantNames.size());

// A migration entry that becomes a document insert: built as the command builds it.
template <class Args>
sdk::Operation insert_operation(Args args, Context& context) {
  // The signer's public key is the owner used when the args name none.
  std::string default_owner(context.signer().public_key());
  // Builds the same protobuf the store path would write, then wraps it as a document insert.
  return protos::operation::insert(std::move(args).build_from_options(std::move(default_owner)));
}

}  // namespace

cmdline::Command CreateCommand::header() {
  return top_level("create", {"c"}, "Create various items, on and off the ledger", true);
}

cmdline::Command CreateCommand::command() {
  auto c = header();
  // Subcommands are added in kKinds order, which is the order in which help lists them.
  for (const auto& kind : kKinds) c.subcommands.push_back(kind.command());
  return c;
}

CreateCommand CreateCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  for (const auto& kind : kKinds) {
    // The first kind whose command-line name matches is chosen, and its reader fills the Create
    // variant.
    if (kind.name == name) return {kind.read(sub)};
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

CreateCommand CreateCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Create", {"create"});
  // variant gives the position of the matched batch name. The kind is then found by comparing
  // names, so kKinds may keep its own order.
  auto chosen = batch::variant(record.required("create"), kBatchNames);
  const std::string_view name = kBatchNames[chosen.index];
  for (const auto& kind : kKinds) {
    if (kind.batch_name == name) return {kind.read_batch(chosen.value(), strictness)};
  }
  // kKinds holds every batch name.
  throw std::logic_error("create kind without a reader: " + std::string(name));
}

Node CreateCommand::debug() const { return Node::record("Create", {{"cmd", cmd_debug()}}); }

Node CreateCommand::cmd_debug() const {
  // The name comes from cmd.index(), so the bank kind prints as Bank(...). The five kinds that
  // build their own node ignore this name.
  const std::string name(kVariantNames[cmd.index()]);
  return std::visit(Overloaded{
                        [&](const create::DirectoryEntry& c) { return Node::tuple(name, {c.cmd.debug()}); },
                        [&](const CreateLedgerAccountArgs& a) { return Node::tuple(name, {a.debug()}); },
                        [&](const CreateAccountMetadataArgs& a) { return Node::tuple(name, {a.debug()}); },
                        [&](const CreateAccountSetArgs& a) { return Node::tuple(name, {a.debug()}); },
                        [&](const CreateBankArgs& a) { return Node::tuple(name, {a.debug()}); },
                        [&](const create::CollectionMetadata& c) { return c.debug(); },
                        [&](const create::Image& c) { return c.debug(); },
                        [&](const create::KeyPair& c) { return c.debug(); },
                        [&](const create::OfflineToken& c) { return c.debug(); },
                        [&](const CreateRoleArgs& a) { return Node::tuple(name, {a.debug()}); },
                        [&](const CreateRoleBindingArgs& a) { return Node::tuple(name, {a.debug()}); },
                        [&](const CreateTransferArgs& a) { return Node::tuple(name, {a.debug()}); },
                        [&](const create::Uuid& c) { return c.debug(); },
                    },
                    cmd);
}

// Only account metadata, account set, role, role binding and collection metadata give an
// operation; every other kind throws "Not supported". The four args kinds are moved out, so cmd
// holds moved-from args afterwards.
sdk::Operation CreateCommand::document_operation(Context& context) {
  return std::visit(Overloaded{
                        [&](CreateAccountMetadataArgs& a) { return insert_operation(std::move(a), context); },
                        [&](CreateAccountSetArgs& a) { return insert_operation(std::move(a), context); },
                        [&](CreateRoleArgs& a) { return insert_operation(std::move(a), context); },
                        [&](CreateRoleBindingArgs& a) { return insert_operation(std::move(a), context); },
                        [](create::CollectionMetadata& c) { return c.operation(); },
                        [](auto&) -> sdk::Operation { throw Error("Not supported"); },
                    },
                    cmd);
}

// Account metadata, account set, bank, role and role binding are moved into store_create.
// Directory entry, ledger account and transfer call their create, and collection metadata, image,
// key pair and offline token call run. The uuid kind only prints generated UUIDs according to
// c.multiple.
void CreateCommand::run(Context& context) {
  std::visit(Overloaded{
                 [&](CreateAccountMetadataArgs& a) { store_create(std::move(a), context); },
                 [&](CreateAccountSetArgs& a) { store_create(std::move(a), context); },
                 [&](CreateBankArgs& a) { store_create(std::move(a), context); },
                 [&](const create::DirectoryEntry& c) { c.cmd.create(context); },
                 [&](const CreateLedgerAccountArgs& a) { a.create(context); },
                 [&](const CreateTransferArgs& a) { a.create(context); },
                 [&](const create::CollectionMetadata& c) { c.run(context); },
                 [&](const create::Image& c) { c.run(context); },
                 [&](const create::KeyPair& c) { c.run(context); },
                 [&](const create::OfflineToken& c) { c.run(context); },
                 [&](CreateRoleArgs& a) { store_create(std::move(a), context); },
                 [&](CreateRoleBindingArgs& a) { store_create(std::move(a), context); },
                 [&](const create::Uuid& c) { generate_uuid(c.multiple); },
             },
             cmd);
}

}  // namespace r42::cli::commands
