// The `get` command's command line, batch-file entries and debug forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_forms.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/opts.hpp"

namespace r42::cli {
namespace {

using commands::Commands;

using testing::from_batch;
using testing::parsed;

constexpr const char* kLeaf = "01800002000000000500000000000003";  // [1, 2; 5]
// In YAML, quoted: a plain scalar of digits is a number.
constexpr const char* kQuotedLeaf = "'01800002000000000500000000000003'";
// A hyphenated UUID; the same sixteen bytes written as 32 hex digits without hyphens also read as
// a Uuid id.
constexpr const char* kUuid = "00112233-4455-6677-8899-aabbccddeeff";

// The debug form of a get of a stored record, the kind shared by account, account metadata,
// account set, bank, role and role binding; format defaults to Raw.
std::string store_item(const std::string& variant, const std::string& id, const std::string& format = "Raw") {
  return "Get { cmd: " + variant + "(GetStoreItemArgs { id: " + id + ", format: " + format + " }) }";
}

// As the cases show, an id is read by its kind. An account takes a 32-digit leaf. Account
// metadata, banks and roles take a UUID in either spelling. Other even-length hex, such as "0a0B",
// "ff" or the empty string, is raw bytes. Format names match without case. -f, --format and --fmt
// all set a stored record's format. -fyaml joins flag and value. Options may come before the id.
// An action id takes the full unsigned 64-bit range. The key formats default to Base64.
TEST(GetCommandLine, SubcommandsAliasesAndTypedDefaults) {
  // The form a UUID id takes in the store item's debug output.
  const std::string uuid_id = std::string("Uuid(") + kUuid + ")";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {{"get", "account", kLeaf}, store_item("Account", "[1, 2; 5]")},
           {{"g", "la", kLeaf, "-f", "json"}, store_item("Account", "[1, 2; 5]", "Json")},
           {{"get", "account-metadata", kUuid}, store_item("AccountMetadata", uuid_id)},
           {{"get", "a", "00112233445566778899AABBCCDDEEFF"}, store_item("AccountMetadata", uuid_id)},
           {{"get", "as", "0a0B", "--format", "Yaml"}, store_item("AccountSet", "Hex(b\"\\n\\x0b\")", "Yaml")},
           {{"get", "bank", kUuid, "--fmt", "json"}, store_item("Bank", uuid_id, "Json")},
           {{"get", "b", "", "--fmt=CSV"}, store_item("Bank", "Hex(b\"\")", "Csv")},
           {{"get", "role", kUuid, "-f", "JSON"}, store_item("Role", uuid_id, "Json")},
           {{"get", "r", kUuid, "-f", "csv"}, store_item("Role", uuid_id, "Csv")},
           {{"get", "rb", "-fyaml", "ff"}, store_item("RoleBinding", "Hex(b\"\\xff\")", "Yaml")},
           {{"get", "role-binding", "ff"}, store_item("RoleBinding", "Hex(b\"\\xff\")")},
           {{"get", "action", "18446744073709551615"},
            "Get { cmd: Action { id: 18446744073709551615, format: Raw } }"},
           {{"get", "ac", "-f", "json", "0"}, "Get { cmd: Action { id: 0, format: Json } }"},
           {{"get", "block-height"}, "Get { cmd: BlockHeight }"},
           {{"g", "bh"}, "Get { cmd: BlockHeight }"},
           {{"get", "directory-entry", "-o", "a \"b\""}, "Get { cmd: DirectoryEntry { object_id: \"a \\\"b\\\"\" } }"},
           {{"get", "d", "--object-id", "x y"}, "Get { cmd: DirectoryEntry { object_id: \"x y\" } }"},
           {{"get", "image", "a b/../c?x"}, "Get { cmd: Image { name: \"a b/../c?x\" } }"},
           {{"get", "i", ".."}, "Get { cmd: Image { name: \"..\" } }"},
           {{"get", "key-pair"}, "Get { cmd: KeyPair { format: Base64 } }"},
           {{"get", "sk", "-f", "hex-str"}, "Get { cmd: KeyPair { format: HexStr } }"},
           {{"get", "key-pair", "--format", "uuid"}, "Get { cmd: KeyPair { format: Uuid } }"},
           {{"get", "offline-key"}, "Get { cmd: OfflineKey }"},
           {{"get", "public-key", "-f", "int-array"}, "Get { cmd: PublicKey { format: IntArray } }"},
           {{"get", "pk", "--format=hex-array"}, "Get { cmd: PublicKey { format: HexArray } }"},
           {{"get", "pk"}, "Get { cmd: PublicKey { format: Base64 } }"},
           {{"get", "transfer", "5"}, "Get { cmd: Transfer { id: 5, enhanced: false, format: Raw } }"},
           {{"get", "t", "-e", "5", "-f", "yaml"}, "Get { cmd: Transfer { id: 5, enhanced: true, format: Yaml } }"},
           {{"get", "transfer", "--enhanced", "18446744073709551615", "--format", "CSV"},
            "Get { cmd: Transfer { id: 18446744073709551615, enhanced: true, format: Csv } }"},
       }) {
    // PrintToString shows the whole argument vector of a failing case.
    EXPECT_EQ(parsed(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

// Lines refused with status 2, compared by the first line of their error text.
TEST(GetCommandLine, UnusableLines) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // `get` alone exits with its description, but with only a global option it reports the missing
  // subcommand. An account id must be exactly 32 hex digits of an allowed depth, so its debug form
  // and a 34-digit text are refused. Action and transfer ids are decimal within 64 bits. --fmt is
  // only for stored records. -f and --fmt are one option, so using both counts as a repeat. Key
  // formats must be written in lowercase as listed, and json is not one of them. block-height and
  // offline-key take no further arguments.
  for (const auto& c : std::vector<Case>{
           {{"get"}, "exit 2: Get an item by id"},
           {{"get", "-s", "h:1"}, "exit 2: error: A subcommand is required but one was not provided."},
           {{"get", "nothing"}, "exit 2: error: unexpected argument 'nothing' found"},
           {{"get", "account"}, "exit 2: error: the following required argument was not provided: <ID>"},
           {{"get", "account", "[1, 2; 5]"},
            "exit 2: error: invalid value '[1, 2; 5]' for '<ID>': invalid length for raw ID byte slice"},
           {{"get", "account", "ff000000000000000000000000000000ff"},
            "exit 2: error: invalid value 'ff000000000000000000000000000000ff' for '<ID>': invalid length for raw "
            "ID byte slice"},
           {{"get", "account", "0100000000000000000000000000000f"},
            "exit 2: error: invalid value '0100000000000000000000000000000f' for '<ID>': maximum account ID depth "
            "exceeded"},
           {{"get", "account-set", "abc"},
            "exit 2: error: invalid value 'abc' for '<ID>': invalid length for raw ID byte slice"},
           {{"get", "bank", "xy"}, "exit 2: error: invalid value 'xy' for '<ID>': invalid length for raw ID byte slice"},
           {{"get", "role", kUuid, "-f", "toml"}, "exit 2: error: invalid value 'toml' for '--format <FORMAT>': no match"},
           {{"get", "action", "18446744073709551616"},
            "exit 2: error: invalid value '18446744073709551616' for '<ID>': number too large to fit in target type"},
           {{"get", "action", "0x10"}, "exit 2: error: invalid value '0x10' for '<ID>': invalid digit found in string"},
           {{"get", "action", "abc"}, "exit 2: error: invalid value 'abc' for '<ID>': invalid digit found in string"},
           // A word with a leading dash is an option, unless it follows "--".
           {{"get", "action", "-1"}, "exit 2: error: unexpected argument '-1' found"},
           {{"get", "-1", "action", "5"}, "exit 2: error: unexpected argument '-1' found"},
           {{"get", "action", "--", "-1"}, "exit 2: error: invalid value '-1' for '<ID>': invalid digit found in string"},
           {{"get", "action", "5", "--fmt", "json"}, "exit 2: error: unexpected argument '--fmt' found"},
           {{"get", "bank", kUuid, "-f", "json", "--format", "yaml"},
            "exit 2: error: the argument '--format <FORMAT>' cannot be used multiple times"},
           {{"get", "bank", kUuid, "-f", "json", "--fmt", "json"},
            "exit 2: error: the argument '--format <FORMAT>' cannot be used multiple times"},
           {{"get", "offline-key", "x"}, "exit 2: error: unexpected argument 'x' found"},
           {{"get", "block-height", "-f", "json"}, "exit 2: error: unexpected argument '-f' found"},
           {{"get", "directory-entry"},
            "exit 2: error: the following required argument was not provided: --object-id <OBJECT_ID>"},
           {{"get", "image"}, "exit 2: error: the following required argument was not provided: <NAME>"},
           {{"get", "key-pair", "-f", "BASE64"},
            "exit 2: error: invalid value 'BASE64' for '--format <FORMAT>'"},
           {{"get", "public-key", "-f", "json"}, "exit 2: error: invalid value 'json' for '--format <FORMAT>'"},
           {{"get", "transfer", "5", "--fmt", "json"}, "exit 2: error: unexpected argument '--fmt' found"},
           {{"get", "transfer", "-e", "5", "--enhanced"},
            "exit 2: error: the argument '--enhanced' cannot be used multiple times"},
           {{"get", "transfer", "0x10"}, "exit 2: error: invalid value '0x10' for '<ID>': invalid digit found in string"},
           {{"get", "transfer"}, "exit 2: error: the following required argument was not provided: <ID>"},
       }) {
    // Only the last argument follows a failure.
    EXPECT_EQ(parsed(c.args), c.expected) << c.args.back();
  }
}

TEST(GetCommandLine, HelpListsTheLookupsButNoAlias) {
  auto result = Opts::try_parse({"r42", "get", "--help"});
  const auto& exit = std::get<cmdline::Exit>(result);
  // Help is not an error: status 0, with the text in out.
  EXPECT_EQ(exit.status, 0);
  // The global options follow, as in every command's help.
  EXPECT_EQ(exit.out.substr(0, exit.out.find("      --no-tls")),
            "Get an item by id\n"
            "\n"
            "Usage: r42 get [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  account           Get ledger account information by id\n"
            "  account-metadata  Get an account metadata record by id\n"
            "  account-set       Get an account set record by id\n"
            "  action            Get an action by tx id\n"
            "  bank              Get a bank record by id\n"
            "  block-height      Get current block height\n"
            "  directory-entry   Get a directory entry\n"
            "  image             Get a profile image by id\n"
            "  key-pair          Display a key pair stored in a file or in R42_SIGNING_KEY env variable\n"
            "  offline-key       Get offline public key\n"
            "  public-key        Display a public key from a key pair stored in a file or in R42_SIGNING_KEY env "
            "variable\n"
            "  role              Get a role record by id\n"
            "  role-binding      Get a role binding record by id\n"
            "  transfer          Get a transfer by id\n"
            "  help              Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "  -s, --server <SERVER>                    Server address\n");

  // The alias b prints bank's help under its full name; only the part before the global options is
  // compared.
  auto bank = std::get<cmdline::Exit>(Opts::try_parse({"r42", "get", "b", "-h"}));
  EXPECT_EQ(bank.out.substr(0, bank.out.find("  -s, --server")),
            "Get a bank record by id\n"
            "\n"
            "Usage: r42 get bank [OPTIONS] <ID>\n"
            "\n"
            "Arguments:\n"
            "  <ID>  The record id\n"
            "\n"
            "Options:\n"
            "  -f, --format <FORMAT>                    Set output format (one of 'json', 'yaml', 'raw') [default: "
            "raw]\n");
  // --fmt is accepted on the command line but never shown in help.
  EXPECT_EQ(bank.out.find("fmt"), std::string::npos);

  // sk gives key-pair's help, whose format has no description and lists its possible values, with
  // base64 the default.
  auto key_pair = std::get<cmdline::Exit>(Opts::try_parse({"r42", "get", "sk", "--help"}));
  EXPECT_EQ(key_pair.out.substr(0, key_pair.out.find("  -s, --server")),
            "Display a key pair stored in a file or in R42_SIGNING_KEY env variable\n"
            "\n"
            "Usage: r42 get key-pair [OPTIONS]\n"
            "\n"
            "Options:\n"
            "  -f, --format <FORMAT>                    [default: base64] [possible values: hex-str, uuid, int-array, "
            "hex-array, base64]\n");
  // The transfer help lists --enhanced before the format and names its argument a transaction id.
  auto transfer = std::get<cmdline::Exit>(Opts::try_parse({"r42", "get", "transfer", "--help"}));
  EXPECT_EQ(transfer.out.substr(0, transfer.out.find("  -s, --server")),
            "Get a transfer by id\n"
            "\n"
            "Usage: r42 get transfer [OPTIONS] <ID>\n"
            "\n"
            "Arguments:\n"
            "  <ID>  The transaction id\n"
            "\n"
            "Options:\n"
            "  -e, --enhanced                           Set enhanced result\n"
            "  -f, --format <FORMAT>                    Set output format (one of 'json', 'yaml', 'raw') [default: "
            "raw]\n");
}

// Batch entries for get, shown by their debug form or "none" when refused. A kind is a camelCase
// key, or a number that picks it as the cases show, holding named fields or a sequence in field
// order. Keys the kind does not know are passed over, and an entry may carry keys besides cmd.
TEST(GetBatchEntries, NamesFieldsAndDefaults) {
  const std::string uuid_id = std::string("Uuid(") + kUuid + ")";
  struct Case {
    std::string yaml, expected;
  };
  // Ids must be text: a leaf of bare digits is a number and is refused. A format may also be
  // written as a one-key mapping such as {Json: null}, but a format written as null is refused. An
  // account with the format json is not a get at all and reads as an update. Names are
  // case-sensitive camelCase, so Account and account-set are refused. Action ids must be
  // non-negative integers. A sequence too long, two kinds at once, or a number past the last kind
  // are refused.
  for (const auto& c : std::vector<Case>{
           {std::string("{cmd: {account: {id: ") + kQuotedLeaf + "}}}", store_item("Account", "[1, 2; 5]")},
           {std::string("{cmd: {account: {id: ") + kQuotedLeaf + ", format: Json}}, note: x}",
            store_item("Account", "[1, 2; 5]", "Json")},
           {std::string("{cmd: {0: {id: ") + kQuotedLeaf + ", format: Csv}}}",
            store_item("Account", "[1, 2; 5]", "Csv")},
           // As a list of two it also reads as the first kind of `endorse`, which is tried first.
           {std::string("{cmd: {0: [") + kQuotedLeaf + ", Csv]}}",
            std::string("Endorse { cmd: Contract { path: \"") + kLeaf + "\", output: Some(\"Csv\") } }"},
           {std::string("{cmd: {accountMetadata: {id: ") + kUuid + ", format: Yaml}}}",
            store_item("AccountMetadata", uuid_id, "Yaml")},
           {"{cmd: {accountSet: {id: 0a0b}}}", store_item("AccountSet", "Hex(b\"\\n\\x0b\")")},
           {"{cmd: {bank: ['0a0b', {Json: null}]}}", store_item("Bank", "Hex(b\"\\n\\x0b\")", "Json")},
           {"{cmd: {role: {id: ff, other: 1}}}", store_item("Role", "Hex(b\"\\xff\")")},
           {"{cmd: {12: {0: ff, 1: Raw}}}", store_item("RoleBinding", "Hex(b\"\\xff\")")},
           {"{cmd: {action: {id: 18446744073709551615}}}",
            "Get { cmd: Action { id: 18446744073709551615, format: Raw } }"},
           {"{cmd: {action: [5, Yaml]}}", "Get { cmd: Action { id: 5, format: Yaml } }"},
           // A sequence may stop before the format, which is then raw.
           {"{cmd: {bank: [ff]}}", store_item("Bank", "Hex(b\"\\xff\")")},
           // The entry's key 0 stands for `cmd`.
           {"{0: {action: [5]}}", "Get { cmd: Action { id: 5, format: Raw } }"},
           // Refused: no value, wrong names and kinds, missing or repeated fields.
           {"{cmd: account}", "none"},
           {"{cmd: {account: {}}}", "none"},
           {"{cmd: {bank: ~}}", "none"},
           // A format written as null is no format: only a left-out one is raw.
           {"{cmd: {bank: {id: ff, format: ~}}}", "none"},
           // Digits alone make a number, not an id text.
           {std::string("{cmd: {account: {id: ") + kLeaf + "}}}", "none"},
           {"{cmd: {account: {id: '0100000000000000000000000000000f'}}}", "none"},
           // Not a get: the update of a ledger account reads it, passing over the unknown key.
           {std::string("{cmd: {account: {id: ") + kQuotedLeaf + ", format: json}}}",
            "Update { cmd: Account(UpdateLedgerAccountArgs { id: [1, 2; 5], freeze: None, code: None, decimals: None, "
            "description: None, holding_limit: None }) }"},
           {std::string("{cmd: {Account: {id: ") + kQuotedLeaf + "}}}", "none"},
           {std::string("{cmd: {account-set: {id: ") + kUuid + "}}}", "none"},
           {"{cmd: {accountSet: {id: abc}}}", "none"},
           {"{cmd: {bank: {id: ff, id: ff}}}", "none"},
           {"{cmd: {action: {id: '5'}}}", "none"},
           {"{cmd: {action: {id: -5}}}", "none"},
           {"{cmd: {action: [5, Raw, 1]}}", "none"},
           {"{cmd: {14: {id: ff}}}", "none"},
           {"{cmd: {bank: {id: ff}, role: {id: ff}}}", "none"},
           // The kinds without fields: the bare name, or the name with null.
           {"{cmd: blockHeight}", "Get { cmd: BlockHeight }"},
           {"{cmd: {blockHeight: ~}}", "Get { cmd: BlockHeight }"},
           {"{cmd: {5: ~}}", "Get { cmd: BlockHeight }"},
           {"{cmd: offlineKey}", "Get { cmd: OfflineKey }"},
           {"{cmd: {blockHeight: {}}}", "none"},
           {"{cmd: {offlineKey: []}}", "none"},
           {"{cmd: block-height}", "none"},
           {"{cmd: {directoryEntry: {object_id: obj}}}", "Get { cmd: DirectoryEntry { object_id: \"obj\" } }"},
           {"{cmd: {directoryEntry: ['']}}", "Get { cmd: DirectoryEntry { object_id: \"\" } }"},
           {"{cmd: {directoryEntry: {object_id: 5}}}", "none"},
           {"{cmd: {directoryEntry: {}}}", "none"},
           {"{cmd: directoryEntry}", "none"},
           {"{cmd: {image: {name: foo}}}", "Get { cmd: Image { name: \"foo\" } }"},
           {"{cmd: {image: {name: ~}}}", "none"},
           {"{cmd: {keyPair: {format: HexStr}}}", "Get { cmd: KeyPair { format: HexStr } }"},
           {"{cmd: {keyPair: [Base64]}}", "Get { cmd: KeyPair { format: Base64 } }"},
           {"{cmd: {publicKey: {format: {4: ~}}}}", "Get { cmd: PublicKey { format: Base64 } }"},
           // The byte format must be written, and by its batch name.
           {"{cmd: {keyPair: {}}}", "none"},
           {"{cmd: {keyPair: {format: hex-str}}}", "none"},
           {"{cmd: {publicKey: {format: base64}}}", "none"},
           {"{cmd: {transfer: [5, true]}}", "Get { cmd: Transfer { id: 5, enhanced: true, format: Raw } }"},
           {"{cmd: {transfer: {id: 5, enhanced: false, format: Json}}}",
            "Get { cmd: Transfer { id: 5, enhanced: false, format: Json } }"},
           {"{cmd: {13: {id: 5, enhanced: true}}}", "Get { cmd: Transfer { id: 5, enhanced: true, format: Raw } }"},
           // `enhanced` must be written, and as a boolean.
           {"{cmd: {transfer: [5]}}", "none"},
           {"{cmd: {transfer: {id: 5, enhanced: 'true'}}}", "none"},
           {"{cmd: {transfer: {id: '5', enhanced: true}}}", "none"},
       }) {
    // The YAML text follows a failure.
    EXPECT_EQ(from_batch(c.yaml), c.expected) << c.yaml;
  }
}

// The pretty debug form puts each field on its own line ending in a comma and indents each nested
// value one level further, as for the Uuid inside the bank's arguments.
TEST(GetDebugForms, PrettyAsTheDryRunShowsThem) {
  auto document = batch::Document::parse(std::string("- {cmd: {account: {id: ") + kQuotedLeaf +
                                         "}}}\n- {cmd: {action: {id: 5, format: Csv}}}\n- {cmd: {bank: {id: " +
                                         kUuid + "}}}\n");
  // Each entry is read on its own from the parsed document.
  auto account = Commands::from_batch(document.entry(0));
  auto action = Commands::from_batch(document.entry(1));
  auto bank = Commands::from_batch(document.entry(2));
  // Stops the test before dereferencing an entry that was refused.
  ASSERT_TRUE(account && action && bank);
  EXPECT_EQ(std::get<commands::GetCommand>(account->value).cmd_debug().pretty(),
            "Account(\n"
            "    GetStoreItemArgs {\n"
            "        id: [1, 2; 5],\n"
            "        format: Raw,\n"
            "    },\n"
            ")");
  EXPECT_EQ(std::get<commands::GetCommand>(action->value).cmd_debug().pretty(),
            "Action {\n"
            "    id: 5,\n"
            "    format: Csv,\n"
            "}");
  EXPECT_EQ(std::get<commands::GetCommand>(bank->value).cmd_debug().pretty(),
            "Bank(\n"
            "    GetStoreItemArgs {\n"
            "        id: Uuid(\n"
            "            00112233-4455-6677-8899-aabbccddeeff,\n"
            "        ),\n"
            "        format: Raw,\n"
            "    },\n"
            ")");
}

TEST(GetDebugForms, TheKindsWithoutRecordIds) {
  // Reads one YAML entry as a one-item document and returns its pretty form, or "none" when
  // refused; std::get throws if the entry is not a get.
  auto pretty = [](const std::string& yaml) {
    auto document = batch::Document::parse("- " + yaml + "\n");
    auto entry = Commands::from_batch(document.entry(0));
    return entry ? std::get<commands::GetCommand>(entry->value).cmd_debug().pretty() : "none";
  };
  // A kind without fields prints as its bare name.
  EXPECT_EQ(pretty("{cmd: blockHeight}"), "BlockHeight");
  EXPECT_EQ(pretty("{cmd: {offlineKey: ~}}"), "OfflineKey");
  EXPECT_EQ(pretty("{cmd: {keyPair: {format: HexStr}}}"), "KeyPair {\n    format: HexStr,\n}");
  EXPECT_EQ(pretty("{cmd: {publicKey: [Uuid]}}"), "PublicKey {\n    format: Uuid,\n}");
  EXPECT_EQ(pretty("{cmd: {transfer: [5, true]}}"), "Transfer {\n    id: 5,\n    enhanced: true,\n    format: Raw,\n}");
  // The YAML double-quoted text holds a quote and a newline, which the debug form escapes again as
  // \" and \n.
  EXPECT_EQ(pretty("{cmd: {image: {name: \"a\\\"b\\n\"}}}"), "Image {\n    name: \"a\\\"b\\n\",\n}");
  EXPECT_EQ(pretty("{cmd: {directoryEntry: {object_id: obj}}}"), "DirectoryEntry {\n    object_id: \"obj\",\n}");
}

}  // namespace
}  // namespace r42::cli
