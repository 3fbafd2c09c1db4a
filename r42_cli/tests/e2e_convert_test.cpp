// End-to-end tests of `r42 convert`: the built binary runs with no server, no key and an empty
// HOME, as converting needs none of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r42_process.hpp"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"

namespace {

using r42::testing::expect_run;
using r42::testing::R42;

using Args = std::vector<std::string>;

// Each case gives the arguments, the expected exit status, and the exact standard output and
// standard error.
struct Case {
  Args args;
  int status;
  std::string out, err;
};

// One `R42` instance serves all the cases, which run one after another.
void expect_runs(const std::vector<Case>& cases) {
  R42 r42;
  for (const auto& c : cases) {
    std::string what;
    // The quoted arguments form the label shown on failure, so a failing case can be found by its
    // command line.
    for (const auto& a : c.args) what += "'" + a + "' ";
    expect_run(r42.run(c.args), c.status, c.out, c.err, what);
  }
}

// This builds the exact text of a usage error: the message, a blank line, the usage line of the
// sub-command, and the help hint.
std::string usage_error(const std::string& message, const std::string& usage) {
  return "error: " + message + "\n\nUsage: r42 " + usage + "\n\nFor more information, try '--help'.\n";
}

const std::string kUuid = "00112233-4455-6677-8899-aabbccddeeff";

// Output is lowercase hex by default, with `-t` picking another form. Input is read as hex in
// either case, as decimal or `0x` int arrays, as base64, or as a hyphenated UUID. "abcd" comes
// back unchanged while the odd-length "abc" does not, so hex is tried before base64. A leading
// space or an array element above 255 is refused. An empty input prints an empty line, but a UUID
// needs exactly 16 bytes.
TEST(R42Convert, IdReadsFiveFormsAndPrintsFive) {
  // This is the shared text for input that matches no readable form, taken verbatim from the
  // binary's output.
  const std::string unsupported = "Error: unsuported data format\n";
  expect_runs({
      {{"convert", "id", "deadbeef"}, 0, "deadbeef\n", ""},
      {{"convert", "id", "DEADBEEF"}, 0, "deadbeef\n", ""},
      {{"convert", "id", "-t", "int-array", "deadbeef"}, 0, "[222, 173, 190, 239]\n", ""},
      {{"convert", "id", "-t", "hex-array", "deadbeef"}, 0, "[0xde, 0xad, 0xbe, 0xef]\n", ""},
      {{"convert", "id", "-t", "base64", "deadbeef"}, 0, "3q2+7w==\n", ""},
      {{"cv", "i", "3q2+7w=="}, 0, "deadbeef\n", ""},
      {{"convert", "id", "[1, 2, 10]", "-t", "hex-array"}, 0, "[0x1, 0x2, 0xa]\n", ""},
      {{"convert", "id", "[0x1, 0x2, 0xa]"}, 0, "01020a\n", ""},
      {{"convert", "id", "[100, 200]"}, 0, "64c8\n", ""},
      {{"convert", "id", "[1,2,3,4]"}, 0, "01020304\n", ""},
      {{"convert", "id", "abc"}, 0, "69b7\n", ""},
      {{"convert", "id", "abcd"}, 0, "abcd\n", ""},
      {{"convert", "id", " deadbeef"}, 1, "", unsupported},
      {{"convert", "id", "[300]"}, 1, "", unsupported},
      {{"convert", "id", ""}, 0, "\n", ""},
      {{"convert", "id", "-t", "uuid", ""}, 1, "", "Error: invalid length: expected 16 bytes, found 0\n"},
      {{"convert", "id", "-t", "uuid", "00112233-4455-6677-8899-AABBCCDDEEFF"}, 0, kUuid + "\n", ""},
      {{"convert", "id", kUuid}, 0, "00112233445566778899aabbccddeeff\n", ""},
      {{"convert", "id", "-t", "uuid", "00112233445566778899aabbccddeeff"}, 0, kUuid + "\n", ""},
  });
}

// `account-chain` turns a written chain into a 16-byte id, and `to-account-chain` turns an id back
// into the chain. Each pair of cases runs both directions on the same value. Four levels read, and
// a fifth is refused for depth. The chain index 256 is out of range, and malformed chains and ids
// of the wrong size or with bad bits each get their own error.
TEST(R42Convert, AccountChainsBothWays) {
  const std::string range = "Error: account index exceeds supported range for the account type\n";
  const std::string depth = "Error: maximum account ID depth exceeded\n";
  expect_runs({
      {{"convert", "account-chain", "[1, 2; 7]"}, 0, "01800002000000000700000000000003\n", ""},
      {{"convert", "to-account-chain", "01800002000000000700000000000003"}, 0, "[1, 2; 7]\n", ""},
      {{"cv", "a", "-t", "int-array", "[1, 2; 7]"}, 0, "[1, 128, 0, 2, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 3]\n", ""},
      {{"cv", "ta", "[1, 128, 0, 2, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 3]"}, 0, "[1, 2; 7]\n", ""},
      {{"convert", "account-chain", "[1, 2, 3, 4]"}, 0, "01800002800003800004000000000006\n", ""},
      {{"convert", "to-account-chain", "01800002800003800004000000000006"}, 0, "[1, 2, 3, 4]\n", ""},
      {{"convert", "account-chain", "-t", "uuid", "[1]"}, 0, "01000000-0000-0000-0000-000000000000\n", ""},
      {{"convert", "account-chain", "[256]"}, 1, "", range},
      {{"convert", "account-chain", "[1, 2, 3, 4, 5]"}, 1, "", depth},
      {{"convert", "account-chain", "1, 2"}, 1, "", "Error: account chain format\n"},
      {{"convert", "account-chain", "[1;]"}, 1, "", "Error: cannot parse integer from empty string\n"},
      {{"convert", "to-account-chain", "0102"}, 1, "", "Error: account id requires 16 bytes\n"},
      {{"convert", "to-account-chain", "010000000000000000000000000000ff"}, 1, "", depth},
      {{"convert", "to-account-chain", "01000000000000000000000000000100"}, 1, "",
       "Error: raw account ID value has invalid special bit values\n"},
      {{"convert", "to-account-chain", "x"}, 1, "", "Error: unsuported data format\n"},
  });
}

// `convert` without a sub-command prints its help on standard error and exits with status 2, so
// only the start of the help is compared.
TEST(R42Convert, UnusableCommandLines) {
  R42 r42;
  auto convert_help = r42.run({"convert"});
  EXPECT_EQ(convert_help.status, 2);
  EXPECT_EQ(convert_help.out, "");
  EXPECT_TRUE(convert_help.err.starts_with("Convert ids\n\nUsage: r42 convert [OPTIONS] <COMMAND>\n"))
      << convert_help.err;
  // The cases are: the required data argument is missing, the `--to` value is matched
  // case-sensitively, a second positional argument is refused, and `to-account-chain` takes no
  // `--to` at all.
  expect_runs({
      {{"convert", "id"}, 2, "",
       usage_error("the following required argument was not provided: <DATA>", "convert id [OPTIONS] <DATA>")},
      {{"convert", "id", "-t", "HEX-STR", "ab"}, 2, "",
       "error: invalid value 'HEX-STR' for '--to <TO>'\n  [possible values: hex-str, uuid, int-array, hex-array, "
       "base64]\n\nUsage: r42 convert id [OPTIONS] <DATA>\n\nFor more information, try '--help'.\n"},
      {{"convert", "id", "ab", "cd"}, 2, "",
       usage_error("unexpected argument 'cd' found", "convert id [OPTIONS] <DATA>")},
      {{"convert", "to-account-chain", "--to", "hex-str", "0102"}, 2, "",
       usage_error("unexpected argument '--to' found", "convert to-account-chain [OPTIONS] <DATA>")},
  });
}

// A message's bytes as the int array of a log line: "[82, 3, 97, 98, 99]".
std::string int_array(const google::protobuf::Message& message) {
  // The string starts as "[", so the size test skips the separator only before the first byte.
  std::string out = "[";
  // Each byte is read as `unsigned char` so bytes above 127 print as 128 to 255 rather than as
  // negatives.
  for (unsigned char b : message.SerializeAsString()) out += (out.size() > 1 ? ", " : "") + std::to_string(b);
  return out + "]";
}

// These are the 16 bytes written as `kUuid`, built with an explicit length so that the leading
// zero byte is kept.
const std::string kUuidBytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
const std::string kLeafBytes("\x01\x80\x00\x02\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x03", 16);  // [1, 2; 7]

// Where CSV refuses a record (a list or a map in it), nothing reaches standard output.
TEST(R42ConvertMessage, EveryKindInEveryFormat) {
  // The id bytes come out as plain hex and the owner bytes as base64 in every format.
  r42::sdk::model::AccountMetadata metadata;
  metadata.set_id(kUuidBytes);
  metadata.set_owner("\x01\x02\x03");
  metadata.set_name("abc");
  metadata.set_public_name("Abc");

  // The account set holds a list, so CSV refuses it, while the other three formats print it.
  r42::sdk::model::AccountSet set;
  set.set_id("\x0a\x0b");
  set.add_accounts(kLeafBytes);

  // The role's id is printed as a hyphenated UUID, and the verb enum by name.
  r42::sdk::Role role;
  role.set_id(kUuidBytes);
  role.set_name("admin");
  auto* rule = role.add_rules();
  rule->set_collection("banks");
  rule->add_verbs(r42::sdk::Rule::TRANSACT);

  // The repeated expressions are printed as a map from collection to expression, which the YAML
  // output quotes as 'true' to keep it a string.
  r42::sdk::RoleBinding binding;
  binding.set_id("\x0a\x0b");
  binding.set_role(kUuidBytes);
  binding.add_subjects("\x01\x02\x03");
  auto* expression = binding.add_expressions();
  expression->set_collection("roles");
  expression->set_expression("true");
  binding.set_is_universal(true);
  binding.set_owner("\x09");

  // This is the CSV refusal that every record holding a list hits. Exit status 1 leaves standard
  // output empty.
  const std::string csv_list = "Error: CSV write error: cannot serialize sequence container inside struct when writing headers from structs\n";
  const std::string csv_map = "Error: CSV write error: cannot serialize map container inside struct when writing headers from structs\n";
  // The unflagged format is the parenthesised form shown first for each record. Each record is
  // then checked in JSON, YAML and CSV through its short sub-command name.
  expect_runs({
      {{"convert", "message", int_array(metadata), "account-metadata"}, 0,
       "(\n    id: \"00112233445566778899aabbccddeeff\",\n    owner: \"AQID\",\n    name: \"abc\",\n"
       "    public_name: \"Abc\",\n)\n",
       ""},
      {{"convert", "message", "-f", "json", int_array(metadata), "am"}, 0,
       "{\n  \"id\": \"00112233445566778899aabbccddeeff\",\n  \"owner\": \"AQID\",\n  \"name\": \"abc\",\n"
       "  \"public_name\": \"Abc\"\n}\n",
       ""},
      {{"convert", "message", "-f", "yaml", int_array(metadata), "am"}, 0,
       "id: 00112233445566778899aabbccddeeff\nowner: AQID\nname: abc\npublic_name: Abc\n\n", ""},
      {{"convert", "message", "-f", "csv", int_array(metadata), "am"}, 0,
       "id,owner,name,public_name\n00112233445566778899aabbccddeeff,AQID,abc,Abc\n\n", ""},

      {{"convert", "message", int_array(set), "account-set"}, 0,
       "(\n    id: \"00000000-0000-0000-0000-000000000000\",\n    accounts: [\"01800002000000000700000000000003\"],\n)\n",
       ""},
      {{"convert", "message", "-f", "json", int_array(set), "as"}, 0,
       "{\n  \"id\": \"00000000-0000-0000-0000-000000000000\",\n  \"accounts\": [\n"
       "    \"01800002000000000700000000000003\"\n  ]\n}\n",
       ""},
      {{"convert", "message", "-f", "yaml", int_array(set), "as"}, 0,
       "id: 00000000-0000-0000-0000-000000000000\naccounts:\n- '01800002000000000700000000000003'\n\n", ""},
      {{"convert", "message", "-f", "csv", int_array(set), "as"}, 1, "", csv_list},

      {{"convert", "message", int_array(role), "role"}, 0,
       "(\n    id: \"00112233-4455-6677-8899-aabbccddeeff\",\n    name: \"admin\",\n    rules: [(\n"
       "        collection: \"banks\",\n        verbs: [\"Transact\"],\n    )],\n)\n",
       ""},
      {{"convert", "message", "-f", "json", int_array(role), "r"}, 0,
       "{\n  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n  \"name\": \"admin\",\n  \"rules\": [\n    {\n"
       "      \"collection\": \"banks\",\n      \"verbs\": [\n        \"Transact\"\n      ]\n    }\n  ]\n}\n",
       ""},
      {{"convert", "message", "-f", "yaml", int_array(role), "r"}, 0,
       "id: 00112233-4455-6677-8899-aabbccddeeff\nname: admin\nrules:\n- collection: banks\n  verbs:\n  - Transact\n\n",
       ""},
      {{"convert", "message", "-f", "csv", int_array(role), "r"}, 1, "", csv_list},

      {{"convert", "message", int_array(binding), "role-binding"}, 0,
       "(\n    id: \"0a0b\",\n    role: \"00112233-4455-6677-8899-aabbccddeeff\",\n    subjects: [\"AQID\"],\n"
       "    expressions: {\n        \"roles\": \"true\",\n    },\n"
       "    is_universal: true,\n)\n",
       ""},
      {{"convert", "message", "-f", "json", int_array(binding), "rb"}, 0,
       "{\n  \"id\": \"0a0b\",\n  \"role\": \"00112233-4455-6677-8899-aabbccddeeff\",\n  \"subjects\": [\n"
       "    \"AQID\"\n  ],\n  \"expressions\": {\n    \"roles\": \"true\"\n  },\n  \"is_universal\": true\n}\n",
       ""},
      {{"convert", "message", "-f", "yaml", int_array(binding), "rb"}, 0,
       "id: 0a0b\nrole: 00112233-4455-6677-8899-aabbccddeeff\nsubjects:\n- AQID\nexpressions:\n  roles: 'true'\n"
       "is_universal: true\n\n",
       ""},
      {{"convert", "message", "-f", "csv", int_array(binding), "rb"}, 1, "", csv_list},
  });
}

// The cases show the error for each kind of bad input and where each is caught, from the int array
// text through Protobuf decoding to the conversion of fields.
TEST(R42ConvertMessage, TheLogLineAndWhatIsRefused) {
  // This is the expected reading of the shared int array in the default format, with an empty id.
  const std::string abc = "(\n    id: \"\",\n    name: \"abc\",\n)\n";
  const std::string abc_json = "{\n  \"id\": \"\",\n  \"name\": \"abc\"\n}\n";
  r42::sdk::Role role;
  // The verb value 7 has no name, so converting the role fails rather than printing a number.
  role.add_rules()->mutable_verbs()->Add(7);
  r42::sdk::model::AccountSet set;
  // One byte short of an id, so converting the set fails on the id's length.
  set.add_accounts(kLeafBytes.substr(0, 15));
  // An account set without accounts is a flat record.
  r42::sdk::model::AccountSet empty_set;
  // An owner is set so that the record is not empty. With no accounts, CSV accepts the set.
  empty_set.set_owner("\x01");
  // `-f` matches its value without regard to case here, while `convert id` refuses an uppercase
  // `--to`. Unlike `convert id`, this int array is decimal only. Options after the record name are
  // refused.
  expect_runs({
      {{"convert", "message", "[82, 3, 97, 98, 99]", "account-metadata"}, 0, abc, ""},
      {{"convert", "message", "-f", "JSON", "[82, 3, 97, 98, 99]", "account-metadata"}, 0, abc_json, ""},
      {{"cv", "m", "-f", "JSON", "[82, 3, 97, 98, 99]", "am"}, 0, abc_json, ""},
      {{"convert", "message", "-f", "csv", "[82, 3, 97, 98, 99]", "am"}, 0, "id,name\n,abc\n\n", ""},
      {{"convert", "message", "-f", "csv", int_array(empty_set), "as"}, 0,
       "id,owner\n00000000-0000-0000-0000-000000000000,AQ==\n\n", ""},
      {{"convert", "message", int_array(role), "role"}, 1, "", "Error: Failed to convert verb: Unknown verb: 7\n"},
      {{"convert", "message", int_array(set), "account-set"}, 1, "",
       "Error: invalid length for raw ID byte slice\n"},
      {{"convert", "message", "[]", "am"}, 1, "", "Error: cannot parse integer from empty string\n"},
      {{"convert", "message", "[256]", "am"}, 1, "", "Error: number too large to fit in target type\n"},
      {{"convert", "message", "[0x52]", "am"}, 1, "", "Error: invalid digit found in string\n"},
      {{"convert", "message", "deadbeef", "am"}, 1, "", "Error: not a valid int array\n"},
      {{"convert", "message", "[255]", "am"}, 1, "", "Error: failed to decode Protobuf message: invalid varint\n"},
      {{"convert", "message", "-f", "xml", "[1]", "am"}, 2, "",
       usage_error("invalid value 'xml' for '--format <FORMAT>': no match",
                   "convert message [OPTIONS] <DATA> <COMMAND>")},
      {{"convert", "message", "[82, 3, 97, 98, 99]", "am", "-f", "json"}, 2, "",
       usage_error("unexpected argument '-f' found", "convert message account-metadata [OPTIONS]")},
      {{"convert", "message", "[82, 3, 97, 98, 99]"}, 2, "",
       usage_error("A subcommand is required but one was not provided.",
                   "convert message [OPTIONS] <DATA> <COMMAND>")},
  });
}

// Convert entries are refused by both `run` modes, with and without `--dry-run`. A batch takes
// only Get/Find/Query commands and a migration only CUD commands. An id entry without `to` fails
// to read at all, so it gives a parse error instead of a refusal.
TEST(R42ConvertMessage, BatchAndMigrationRunsRefuseConvertEntries) {
  R42 r42;
  r42.file("id.yaml", "- cmd: {id: {to: HexStr, data: ab}}\n");
  r42.file("message.yaml", "- cmd: {message: {data: '[82, 3, 97, 98, 99]', cmd: accountMetadata}}\n");
  r42.file("no-to.yaml", "- cmd: {id: {data: ab}}\n");
  // This is the debug form each refusal quotes, with the `to` value as written in the file.
  const std::string id = "Convert { cmd: Id { to: HexStr, data: \"ab\" } }\n";
  // `format` is absent from the file but reads as `Raw`, so the format has a default in batch
  // entries.
  const std::string message =
      "Convert { cmd: Message { data: \"[82, 3, 97, 98, 99]\", format: Raw, cmd: AccountMetadata } }\n";
  // Both passes must give identical results, so the dry run changes nothing about the refusals.
  for (const bool dry : {true, false}) {
    Args extra = dry ? Args{"--dry-run"} : Args{};
    // The extra flag goes after the sub-command's arguments, at the end of the command line.
    auto with = [&](Args args) {
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    };
    expect_run(r42.run(with({"run", "id.yaml", "batch"})), 1, "",
               "Error: non Get/Find/Query command in batch " + id, "id in a batch");
    expect_run(r42.run(with({"run", "id.yaml", "migration"})), 1, "", "Error: non CUD command in batch " + id,
               "id in a migration");
    expect_run(r42.run(with({"run", "message.yaml", "batch"})), 1, "",
               "Error: non Get/Find/Query command in batch " + message, "message in a batch");
    expect_run(r42.run(with({"run", "no-to.yaml", "batch"})), 1, "",
               "Error: data did not match any variant of untagged enum CommandsHelper\n", "no to");
  }
}

}  // namespace
