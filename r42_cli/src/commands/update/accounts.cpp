// `update account-metadata`.
#include "../common.hpp"
#include "../create/options.hpp"
#include "options.hpp"
#include "r42/cli/commands/update.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using create_options::take_text;
using create_options::text_arg;
using create_options::text_debug;
using namespace update_options;

// Apart from the record id, every field is an optional text value. Given with only the id, the
// subcommand builds an update that sets no field.
cmdline::Command UpdateAccountArgs::command() {
  return subcommand(
      "account-metadata", {"a"}, "Update account metadata record",
      {
          record_id_arg("Record id"),
          owner_arg("Update owner field"),
          text_arg("name", "name", "NAME", "Update account name").with_short('n'),
          text_arg("public_name", "public-name", "PUBLIC_NAME", "Update sender name").with_aliases({"pn"}),
          text_arg("profile_image_url", "profile-image-url", "PROFILE_IMAGE_URL", "Update profile image url")
              .with_aliases({"image", "pi"}),
      });
}

// Each `take_text` result is absent when its option was not given, and absent fields are left out
// of the update.
UpdateAccountArgs UpdateAccountArgs::read(cmdline::Matches& matches) {
  UpdateAccountArgs args;
  args.id = take_record_id(matches);
  args.owner = take_text(matches, "owner");
  args.name = take_text(matches, "name");
  args.public_name = take_text(matches, "public_name");
  args.profile_image_url = take_text(matches, "profile_image_url");
  return args;
}

// Only `id` is required. The other field names are the command-line ids, with underscores.
UpdateAccountArgs UpdateAccountArgs::read_batch(const batch::Record& record, batch::Strictness strictness) {
  UpdateAccountArgs args;
  args.id = record.required("id", create_options::batch_uuid);
  args.owner = record.optional("owner", batch::text);
  args.name = record.optional("name", batch::text);
  args.public_name = record.optional("public_name", batch::text);
  args.profile_image_url = record.optional("profile_image_url", batch::text);
  return args;
}

Node UpdateAccountArgs::debug() const {
  return Node::record("UpdateAccountArgs", {{"id", id.debug()},
                                            {"owner", text_debug(owner)},
                                            {"name", text_debug(name)},
                                            {"public_name", text_debug(public_name)},
                                            {"profile_image_url", text_debug(profile_image_url)}});
}

// Strings are moved out, which the rvalue qualifier allows. The owner is decoded first, so bad
// base64 throws Error before any of the names reach the builder.
void UpdateAccountArgs::build_from_args(sdk::builders::DocumentUpdate<Document>& update) && {
  if (owner) update.owner(decode_key(*owner));
  if (name) update.name(std::move(*name));
  if (public_name) update.public_name(std::move(*public_name));
  if (profile_image_url) update.profile_image_url(std::move(*profile_image_url));
}

}  // namespace r42::cli::commands
