// The nested commands of `create` that write no record document: `collection-metadata`,
// `image`, `key-pair`, `offline-token` and `uuid`, each with its command line, batch-file form, debug
// form and run; and the two workers behind key pairs and UUIDs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/collections/bin_format.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class Operation;
}

namespace r42::cli::commands {

// The algorithm of a new key pair.
class Algorithm {
 public:
  enum Value : std::uint8_t { P256, Ed25519 };

  // The command-line texts, matched exactly: "p256", "ed25519".
  static const std::array<std::string_view, 2> texts;
  // The batch-file names, which are also the debug forms: "P256", "Ed25519".
  static const std::array<std::string_view, 2> names;

  constexpr Algorithm(Value value) : value_(value) {}  // NOLINT: an Algorithm is one of its values
  constexpr Value value() const { return value_; }

  // A command-line text exactly as `texts` spells it; none otherwise.
  static std::optional<Algorithm> from_text(std::string_view text);
  // A batch-file value: one of `names` (or its position) as a unit variant. Throws batch::Refusal.
  static Algorithm from_batch(const batch::Value& value);
  base::debug::Node debug() const { return base::debug::Node::atom(std::string(names[value_])); }

  friend constexpr bool operator==(Algorithm a, Algorithm b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

// Makes a new key pair of `algorithm` and prints it; the run's own signer is not touched. With
// `file_path`: the key's PKCS#8 document goes to a new file there (an existing path fails,
// naming it, and nothing is printed), "created key pair file: \"<path>\"\n" and
// "public key is:\n" go to standard error and the public key to standard output. Without:
// "key pair is:\n" on standard error and the PKCS#8 document itself on standard output, which
// is the purpose of the command and is written nowhere else. The bytes are printed in `format`
// (BinFormat::print_bytes); the format Uuid fails with "Unsupported format" after the headings
// (and the file).
void create_key_pair(const std::optional<std::string>& file_path, collections::BinFormat format,
                     Algorithm algorithm);

// Prints `multiple` (one when absent) new random version-4 UUIDs, hyphenated and in lower case,
// one a line. Never fails but for a standard output that is gone.
void generate_uuid(std::optional<std::uint64_t> multiple);

namespace create {

// `create collection-metadata`: a new document collection on the ledger.
struct CollectionMetadata {
  std::string name;
  std::string descriptor;  // the protocol message that the collection's documents are

  static cmdline::Command command();
  static CollectionMetadata read(cmdline::Matches& matches);
  // name and descriptor, both required.
  static CollectionMetadata read_batch(const batch::Value& value, batch::Strictness strictness);
  // CollectionMetadata { name: "c", descriptor: "r42.sdk.model.Bank" }
  base::debug::Node debug() const;
  // The insert_collection operation: the carried schema, no indexes, primary key path "id".
  sdk::Operation operation() const;
  // One signed transaction of operation() with the run's context id. Prints nothing on success;
  // a refusal as ALREADY_EXISTS prints "ignoring existing collection: <name>\n" on standard
  // error and succeeds; any other failure is Error with the client error's text.
  void run(Context& context) const;

  friend bool operator==(const CollectionMetadata&, const CollectionMetadata&) = default;
};

// `create image` (hidden alias `i`): uploads a profile image.
struct Image {
  std::string name;
  std::optional<std::string> data;  // standard base64
  std::optional<std::string> file;

  // --data and --file exclude each other; neither is required by the parser.
  static cmdline::Command command();
  static Image read(cmdline::Matches& matches);
  // name required; data and file may be left out, and may both be given (the file wins).
  static Image read_batch(const batch::Value& value, batch::Strictness strictness);
  // Image { name: "foo", data: Some("YWJj"), file: None }
  base::debug::Node debug() const;
  // In this order: the name as one path segment (`invalid image name: ".."` for "", "." and
  // ".."); the bytes from `file` when given, else from `data`, else
  // "Neither image file or data given\n" on standard error and Error "Required option
  // missing"; the image client ("server addr missing"); one PUT of the bytes. Prints nothing.
  void run(const Context& context) const;

  friend bool operator==(const Image&, const Image&) = default;
};

// `create key-pair` (hidden aliases `k`, `kp`).
struct KeyPair {
  std::optional<std::string> file_path;
  collections::BinFormat format = collections::BinFormat::Base64;
  Algorithm algorithm = Algorithm::P256;

  static cmdline::Command command();
  static KeyPair read(cmdline::Matches& matches);
  // file_path (may be left out), format and algorithm by their batch names (both required).
  static KeyPair read_batch(const batch::Value& value, batch::Strictness strictness);
  // KeyPair { file_path: None, format: Base64, algorithm: P256 }
  base::debug::Node debug() const;
  // With a local signer or none, create_key_pair. With the Vault signer no key is made: its
  // public key is printed in `format` (Uuid excluded), without heading; the file path and the
  // algorithm are not used.
  void run(Context& context) const;

  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

// `create offline-token`: the ledger issues an offline token from an account.
struct OfflineToken {
  sdk::types::AccountId account;
  std::uint64_t value = 0;

  static cmdline::Command command();
  static OfflineToken read(cmdline::Matches& matches);
  // account (32 hex digits) and value, both required.
  static OfflineToken read_batch(const batch::Value& value, batch::Strictness strictness);
  // OfflineToken { account: [1, 2; 5], value: 5 }
  base::debug::Node debug() const;
  // In this order: the ledger client; a temporary file in the working folder (a folder that
  // refuses it fails the command with nothing sent); one create_token transaction without
  // address, with the run's context id; "txn-id: <id>\n" on standard output; Error "no token
  // returned" when the reply holds none; the token's encoding put in place as the new file
  // "./ot-<id as 16 hex digits>.tok" (0600, never over an existing file); the token's text and
  // "\n" on standard output. When the file cannot be put in place the token's line is printed
  // all the same and the error names the path, and the temporary file when it holds the whole
  // token (it is then kept).
  void run(Context& context) const;

  friend bool operator==(const OfflineToken&, const OfflineToken&) = default;
};

// `create uuid` (hidden alias `u`).
struct Uuid {
  std::optional<std::uint64_t> multiple;

  static cmdline::Command command();
  static Uuid read(cmdline::Matches& matches);
  // multiple (may be left out).
  static Uuid read_batch(const batch::Value& value, batch::Strictness strictness);
  // Uuid { multiple: Some(3) }
  base::debug::Node debug() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace create
}  // namespace r42::cli::commands
