/*
 * Implements the plain create subcommands collection-metadata, image, key-pair, offline-token and
 * uuid, plus the Algorithm choice and two free workers for key pairs and UUIDs. Each subcommand
 * type follows one pattern: command() describes its options, read() fills it from command-line
 * matches, read_batch() fills it from a batch record with the same field names, and debug()
 * renders it. The run methods then do the work through the Context's clients or signer. Batch
 * records skip the parser's defaults and checks, so some defaults and checks are applied again in
 * run().
 */
#include "r42/cli/commands/create/items.hpp"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <span>
#include <sstream>
#include <system_error>
#include <utility>

#include "../common.hpp"
#include "r42/base/base64.hpp"
#include "r42/base/file.hpp"
#include "options.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/cli/utils/image_name.hpp"
#include "r42/cli/utils/key_pair.hpp"
#include "r42/protos/document.hpp"
#include "r42/protos/token.hpp"
#include "r42/protos/tx_error.hpp"
#include "r42/sdk/builders/document.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/types/uuid.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/signing/p256.hpp"
#include "r42/signing/private_file.hpp"
#include "sdk/document.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::cli::commands {

using base::debug::Node;
using collections::BinFormat;
using namespace create_options;

namespace {

// Images go up whole in one request; a file beyond this is no profile image.
constexpr std::uint64_t kMaxImageFileSize = std::uint64_t{256} << 20;

// Key bytes are never printed as a UUID.
constexpr std::array<BinFormat, 1> kNoUuid = {BinFormat::Uuid};

// Copies the views into owned strings, which is the form with_possible_values takes.
std::vector<std::string> all_texts(std::span<const std::string_view> texts) {
  return {texts.begin(), texts.end()};
}

}  // namespace

// --- Algorithm ------------------------------------------------------------------------------

const std::array<std::string_view, 2> Algorithm::texts = {"p256", "ed25519"};
// Kept in the same order as texts and as the Value enum: index 0 is P256 and index 1 is Ed25519.
// The command line uses the lower-case texts, and batch input uses these names.
const std::array<std::string_view, 2> Algorithm::names = {"P256", "Ed25519"};

// Linear search whose index becomes the Value, so "ed25519" gives index 1, which is Ed25519. Any
// text outside the list, including a different letter case, yields nullopt.
std::optional<Algorithm> Algorithm::from_text(std::string_view text) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return Algorithm(static_cast<Value>(i));
  }
  return std::nullopt;
}

// The index that batch::unit_variant returns for the names list is cast to Value. This relies on
// names sharing the enum's order.
Algorithm Algorithm::from_batch(const batch::Value& value) {
  return Algorithm(static_cast<Value>(batch::unit_variant(value, names)));
}

// --- The two workers ------------------------------------------------------------------------

void create_key_pair(const std::optional<std::string>& file_path, BinFormat format, Algorithm algorithm) {
  // With a path, utils::create_key_pair stores the pair in that file and returns only the public
  // key. The heading it writes goes to stderr ahead of that key.
  const bool ed25519 = algorithm == Algorithm::Ed25519;
  if (file_path) {
    std::ostringstream heading;
    std::string public_key = utils::create_key_pair(*file_path, ed25519, heading);
    write_stderr(heading.str() + "public key is:\n");
    BinFormat::print_bytes(format, public_key, kNoUuid);
    return;
  }
  // Without a path, the whole exportable secret document is printed rather than just the public
  // key, since no file keeps it.
  signing::SecretBytes document =
      ed25519 ? signing::Ed25519::new_key_pair_exportable().first : signing::P256::new_key_pair_exportable().first;
  write_stderr("key pair is:\n");
  BinFormat::print_bytes(format, document.span(), kNoUuid);
}

// No count gives one UUID, and a count of zero prints none. Each UUID goes on its own stdout line.
void generate_uuid(std::optional<std::uint64_t> multiple) {
  for (std::uint64_t i = 0, n = multiple.value_or(1); i < n; ++i) {
    sdk::output::write_stdout(sdk::types::Uuid::new_v4().to_string() + "\n");
  }
}

namespace create {

// --- collection-metadata --------------------------------------------------------------------

cmdline::Command CollectionMetadata::command() {
  // Both options are required; operation() passes them to new_collection with an empty third
  // argument.
  return subcommand("collection-metadata", {}, "Create a new collection on the ledger",
                    {
                        text_arg("name", "name", "NAME", "Set name of collection").with_short('n').make_required(),
                        text_arg("descriptor", "descriptor", "DESCRIPTOR", "Set descriptor name of protobuf message")
                            .with_short('d')
                            .make_required(),
                    });
}

CollectionMetadata CollectionMetadata::read(cmdline::Matches& matches) {
  return {take_value(matches, "name"), take_value(matches, "descriptor")};
}

CollectionMetadata CollectionMetadata::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct variant Create::CollectionMetadata", {"name", "descriptor"}, strictness);
  return {record.required("name", batch::text), record.required("descriptor", batch::text)};
}

Node CollectionMetadata::debug() const {
  return Node::record("CollectionMetadata", {{"name", Node::str(name)}, {"descriptor", Node::str(descriptor)}});
}

sdk::Operation CollectionMetadata::operation() const { return protos::operation::new_collection(name, descriptor, {}); }

// Builds a one-operation document and submits it under the context id. A refusal whose code is
// ALREADY_EXISTS only logs to stderr and returns normally, so rerunning over an existing
// collection succeeds. Any other exception is rethrown as Error carrying its message.
void CollectionMetadata::run(Context& context) const {
  auto& client = context.client();
  sdk::builders::DocumentBuilder builder;
  builder.insert_operation(operation());
  auto context_id = context.context_id();
  try {
    sdk::documents(client, {std::move(builder), std::string(context_id.begin(), context_id.end())});
  } catch (const std::exception& e) {
    // A null result means the exception was not a transaction refusal, and it falls through to the
    // rethrow.
    const auto* refused = transaction_refusal(e);
    if (refused && protos::error_code(*refused) == sdk::transaction::TransactionError::ALREADY_EXISTS) {
      write_stderr("ignoring existing collection: " + name + "\n");
      return;
    }
    throw Error(e.what());
  }
}

// --- image ----------------------------------------------------------------------------------

cmdline::Command Image::command() {
  auto c = subcommand("image", {"i"}, "Create a new profile image",
                      {
                          text_arg("name", "name", "NAME", "Set name of profile image").with_short('n').make_required(),
                          text_arg("data", "data", "DATA", "Set image data base64 encoded").with_short('d'),
                          text_arg("file", "file", "FILE", "Load image from file").with_short('f'),
                      });
  // Groups data and file as the two sources. Both options are optional on their own, and run()
  // rejects the case where neither is given.
  c.groups.push_back({"source", {"data", "file"}, false});
  return c;
}

Image Image::read(cmdline::Matches& matches) {
  return {take_value(matches, "name"), take_text(matches, "data"), take_text(matches, "file")};
}

Image Image::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct variant Create::Image", {"name", "data", "file"}, strictness);
  return {record.required("name", batch::text), record.optional("data", batch::text),
          record.optional("file", batch::text)};
}

Node Image::debug() const {
  return Node::record("Image", {{"name", Node::str(name)}, {"data", text_debug(data)}, {"file", text_debug(file)}});
}

// The name is turned into a segment first, so a bad name fails before any file is read. When both
// file and data are set, the file wins. The limit is 256 << 20 bytes = 268,435,456, that is 256
// MiB.
void Image::run(const Context& context) const {
  const std::string segment = utils::image_name_segment(name);
  std::string bytes;
  if (file) {
    auto content = base::read_file_bytes(*file, {.max_size = kMaxImageFileSize});
    if (!content) throw Error(file_error_text(content.error()));
    bytes.assign(content->begin(), content->end());
  } else if (data) {
    // Data is given base64 encoded; a decoding failure is raised with the decoder's own message.
    auto decoded = base::base64::decode(*data);
    if (!decoded) throw Error(decoded.error().message());
    bytes.assign(decoded->begin(), decoded->end());
  } else {
    write_stderr("Neither image file or data given\n");
    throw Error("Required option missing");
  }
  // The bytes are moved into the request, so the image is sent whole in one call.
  context.image_client().put_image(segment, std::move(bytes));
}

// --- key-pair -------------------------------------------------------------------------------

cmdline::Command KeyPair::command() {
  return subcommand(
      "key-pair", {"k", "kp"}, "Create a new keypair and print the public key",
      {
          text_arg("file_path", "file-path", "FILE_PATH", "File name to store keypair").with_aliases({"path", "fp"}),
          cmdline::Arg::option("format", "format", "FORMAT")
              .with_short('f')
              .with_help("Set format of output")
              .with_default(std::string(BinFormat(BinFormat::Base64).text()))
              .with_possible_values(all_texts(BinFormat::texts)),
          cmdline::Arg::option("algorithm", "algorithm", "ALGORITHM")
              .with_short('a')
              .with_help("Set signing algorithm")
              .with_possible_values(all_texts(Algorithm::texts))
              .make_required(),
      });
}

KeyPair KeyPair::read(cmdline::Matches& matches) {
  KeyPair c;
  // No path leaves file_path empty, which makes create_key_pair print the secret document instead
  // of writing a file.
  c.file_path = matches.value("file_path");
  // The parser admitted only the listed texts.
  if (auto text = matches.value("format")) c.format = BinFormat::from_text(*text).value();
  // The algorithm option is required and restricted to Algorithm::texts, so value() finds a match
  // here.
  c.algorithm = Algorithm::from_text(take_value(matches, "algorithm")).value();
  return c;
}

KeyPair KeyPair::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct variant Create::KeyPair", {"file_path", "format", "algorithm"}, strictness);
  KeyPair c;
  c.file_path = record.optional("file_path", batch::text);
  // In batch input the format is required, because the command line's Base64 default does not
  // apply here.
  c.format = record.required("format", BinFormat::from_batch);
  c.algorithm = record.required("algorithm", Algorithm::from_batch);
  return c;
}

Node KeyPair::debug() const {
  return Node::record("KeyPair",
                      {{"file_path", text_debug(file_path)}, {"format", format.debug()}, {"algorithm", algorithm.debug()}});
}

// Only a local signer creates a new pair. Otherwise no key is made, and the public key of the
// context's existing signer is printed in the chosen format.
void KeyPair::run(Context& context) const {
  if (context.local_signer()) return create_key_pair(file_path, format, algorithm);
  BinFormat::print_bytes(format, context.signer().public_key(), kNoUuid);
}

// --- offline-token --------------------------------------------------------------------------

cmdline::Command OfflineToken::command() {
  // Both options are checked by the parser with the same functions read() uses, so read() parses
  // text that has already been accepted.
  return subcommand("offline-token", {}, "Create a offline token from an account",
                    {
                        cmdline::Arg::option("account", "account", "ACCOUNT")
                            .with_short('a')
                            .make_required()
                            .with_check(check_with(sdk::types::AccountId::from_str)),
                        cmdline::Arg::option("value", "value", "VALUE")
                            .with_short('v')
                            .make_required()
                            .with_check(check_with(utils::parse_u64)),
                    });
}

OfflineToken OfflineToken::read(cmdline::Matches& matches) {
  return {sdk::types::AccountId::from_str(take_value(matches, "account")), utils::parse_u64(take_value(matches, "value"))};
}

OfflineToken OfflineToken::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct variant Create::OfflineToken", {"account", "value"}, strictness);
  // value must be an unsigned integer in batch input; the account goes through the hex account
  // reader.
  return {record.required("account", batch_account), record.required("value", batch::unsigned_integer)};
}

Node OfflineToken::debug() const {
  return Node::record("OfflineToken", {{"account", account.debug()}, {"value", Node::number(value)}});
}

void OfflineToken::run(Context& context) const {
  auto& client = context.client();
  // The token's file is begun before the ledger is asked: a working folder that takes no new
  // file would otherwise cost a token that lands nowhere but on the screen.
  std::optional<signing::NewPrivateFile> file;
  try {
    // Begun in the working folder with the ".ot-" prefix; a failure here ends the run before
    // create_token is called.
    file.emplace(".", ".ot-");
  } catch (const std::system_error& e) {
    throw Error("cannot make the token file in the working folder: " + e.code().message());
  }
  auto context_id = context.context_id();
  auto issued = client.create_token(account, value, std::nullopt, std::string(context_id.begin(), context_id.end()));
  // The transaction id leads the output so the ledger call can be traced even when no token comes
  // back.
  std::string text = "txn-id: " + std::to_string(issued.tx_id) + "\n";
  if (!issued.token) {
    sdk::output::write_stdout(text);
    throw Error("no token returned");
  }
  text += protos::token::text(*issued.token) + "\n";

  // The file is placed before anything is printed: a print that fails must not take with it
  // the only copy of a token that the ledger has issued.
  char name[32];
  // The name is "./ot-", then tx_id as 16 zero-padded hex digits, then ".tok". For example, tx_id
  // 255 gives "./ot-00000000000000ff.tok". That is 25 characters plus the terminator, which fits
  // the 32-byte buffer.
  std::snprintf(name, sizeof name, "./ot-%016" PRIx64 ".tok", issued.tx_id);
  try {
    file->place(name, protos::token::file_content(*issued.token));
  } catch (const std::system_error& e) {
    std::string message = e.what();
    // kept() gives where the content remains after a failed place, so the error can point to it.
    if (file->kept()) message += "; the token is kept in " + *file->kept();
    // The line holds every field of the token, so it is shown even without its file. Should
    // that fail too, the error above still says where the token is.
    try {
      sdk::output::write_stdout(text);
    } catch (const sdk::output::WriteError&) {
    }
    throw Error(message);
  }
  try {
    sdk::output::write_stdout(text);
  } catch (const sdk::output::WriteError& e) {
    // The file is already in place at this point, so the error names it as the token's copy.
    throw Error(std::string(e.what()) + "; the token is kept in " + name);
  }
}

// --- uuid -----------------------------------------------------------------------------------

cmdline::Command Uuid::command() {
  return subcommand("uuid", {"u"}, "Generate new uuid(s)",
                    {
                        cmdline::Arg::option("multiple", "multiple", "MULTIPLE")
                            .with_short('m')
                            .with_help("Set amount of uuids to be generated")
                            .with_check(check_with(utils::parse_u64)),
                    });
}

Uuid Uuid::read(cmdline::Matches& matches) {
  Uuid c;
  // Leaving multiple empty makes generate_uuid print exactly one UUID.
  if (auto text = matches.value("multiple")) c.multiple = utils::parse_u64(*text);
  return c;
}

Uuid Uuid::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct variant Create::Uuid", {"multiple"}, strictness);
  // An absent multiple stays empty here too, with the same single-UUID result.
  return {record.optional("multiple", batch::unsigned_integer)};
}

Node Uuid::debug() const {
  return Node::record("Uuid", {{"multiple", Node::optional(multiple, [](std::uint64_t m) { return Node::number(m); })}});
}

}  // namespace create
}  // namespace r42::cli::commands
