/*
 * Builds the `create account-metadata` command. It declares the command's options, and reads them
 * into CreateAccountMetadataArgs either from the command line or from a batch record. debug
 * renders the args, and build_from_options turns them into an AccountMetadata protobuf. The
 * helpers document_id and document_owner are also used by the account-set and bank builders. Any
 * text field left unset becomes an empty string in the document.
 */
#include "../common.hpp"
#include "options.hpp"
#include "r42/cli/commands/create/records.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using namespace create_options;

// With no id, a fresh v4 UUID is drawn, so two builds from the same args give different ids. The
// id is stored as the UUID's raw bytes, not as its text form.
std::string document_id(const std::optional<sdk::types::Uuid>& id) {
  const auto uuid = id ? *id : sdk::types::Uuid::new_v4();
  return std::string(uuid.bytes.begin(), uuid.bytes.end());
}

// The owner is stored as the key's raw bytes. When no owner is given, the caller's default is
// returned unchanged.
std::string document_owner(const std::optional<sdk::types::PublicKey>& owner, std::string default_owner) {
  if (!owner) return default_owner;
  return std::string(owner->bytes().begin(), owner->bytes().end());
}

cmdline::Command CreateAccountMetadataArgs::command() {
  return subcommand(
      "account-metadata", {"a"}, "Create a new account metadata record on the ledger",
      {
          if_not_exists_arg(),
          id_arg("Set an account-metada id. Use uuid"),
          owner_arg("Set owner of the account-metadata record"),
          text_arg("name", "name", "NAME", "Set an account-metadata name").with_short('n'),
          text_arg("public_name", "public-name", "PUBLIC_NAME", "Set a name to be shown in transfers as Sender")
              .with_aliases({"pn"}),
          text_arg("profile_image_url", "profile-image-url", "PROFILE_IMAGE_URL", "Set profile image url")
              .with_aliases({"image", "pi"}),
      });
}

CreateAccountMetadataArgs CreateAccountMetadataArgs::read(cmdline::Matches& matches) {
  CreateAccountMetadataArgs args;
  args.if_not_exists = matches.flag("if_not_exists");
  args.id = take_id(matches);
  args.owner = take_owner(matches);
  args.name = take_text(matches, "name");
  args.public_name = take_text(matches, "public_name");
  args.profile_image_url = take_text(matches, "profile_image_url");
  return args;
}

CreateAccountMetadataArgs CreateAccountMetadataArgs::read_batch(const batch::Value& value,
                                                                batch::Strictness strictness) {
  // These names are the fields the batch record knows; strictness decides how any other field is
  // treated.
  batch::Record record(value, "struct CreateAccountMetadataArgs",
                       {"if_not_exists", "id", "owner", "name", "public_name", "profile_image_url"}, strictness);
  CreateAccountMetadataArgs args;
  // A missing if_not_exists reads as false, the same as an absent command-line flag.
  args.if_not_exists = record.or_default("if_not_exists", batch::boolean, false);
  args.id = record.optional("id", batch_uuid);
  args.owner = record.optional("owner", batch_owner);
  args.name = record.optional("name", batch::text);
  args.public_name = record.optional("public_name", batch::text);
  args.profile_image_url = record.optional("profile_image_url", batch::text);
  return args;
}

Node CreateAccountMetadataArgs::debug() const {
  return Node::record("CreateAccountMetadataArgs", {{"if_not_exists", Node::boolean(if_not_exists)},
                                                    {"id", value_debug(id)},
                                                    {"owner", value_debug(owner)},
                                                    {"name", text_debug(name)},
                                                    {"public_name", text_debug(public_name)},
                                                    {"profile_image_url", text_debug(profile_image_url)}});
}

// This method is rvalue-qualified, so it is called on a temporary or moved object, as in
// std::move(args).build_from_options(owner).
r42::sdk::model::AccountMetadata CreateAccountMetadataArgs::build_from_options(std::string default_owner) && {
  r42::sdk::model::AccountMetadata doc;
  doc.set_id(document_id(id));
  doc.set_owner(document_owner(owner, std::move(default_owner)));
  // Absent name, public name and image URL become empty strings.
  doc.set_name(name.value_or(""));
  doc.set_public_name(public_name.value_or(""));
  doc.set_profile_image_url(profile_image_url.value_or(""));
  return doc;
}

}  // namespace r42::cli::commands
