// `convert` and the byte output formats: printing bytes, reading the input forms, the command
// line, batch-file entries and debug forms. The whole runs are in e2e_convert_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "r42/cli/batch/document.hpp"
#include "r42/cli/collections/bin_format.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/opts.hpp"
#include "command_forms.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli {
namespace {

using collections::BinFormat;
using commands::Commands;
using commands::Convert;
using Bytes = std::vector<std::uint8_t>;

template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each case lists the printed text for every format at the index format.value() gives it, so the
// array must follow the order of BinFormat::all; the Uuid slot holds the refusal text for any
// input that is not 16 bytes long.
TEST(BinFormat, EveryFormOfSomeBytes) {
  struct Case {
    Bytes bytes;
    std::array<std::string, 5> printed;  // in the order of BinFormat::all
  };
  // The only input of the 16 bytes a UUID needs; it steps by 0x11 from 0x00 to 0xff, so each byte
  // shows in every form.
  const Bytes uuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // The count of bytes found is appended per case: "4" for deadbeef and "0" for the empty input.
  const std::string uuid_length = "invalid length: expected 16 bytes, found ";
  // In the second case hex-str pads every byte to two digits ("000510ab") while hex-array writes
  // 0x0 and 0x5. The empty input prints as empty text in hex-str and base64 and as "[]" in both
  // array forms.
  for (const auto& c : std::vector<Case>{
           {{0xde, 0xad, 0xbe, 0xef},
            {"deadbeef", uuid_length + "4", "[222, 173, 190, 239]", "[0xde, 0xad, 0xbe, 0xef]", "3q2+7w=="}},
           // No leading zero after the prefix.
           {{0, 5, 16, 171}, {"000510ab", uuid_length + "4", "[0, 5, 16, 171]", "[0x0, 0x5, 0x10, 0xab]", "AAUQqw=="}},
           {{}, {"", uuid_length + "0", "[]", "[]", ""}},
           {uuid,
            {"00112233445566778899aabbccddeeff", "00112233-4455-6677-8899-aabbccddeeff",
             "[0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255]",
             "[0x0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff]",
             "ABEiM0RVZneImaq7zN3u/w=="}},
       }) {
    // format.value() indexes the five-entry array, so it has to stay within 0 to 4 for each format
    // in BinFormat::all.
    for (BinFormat format : BinFormat::all) {
      const std::string& expected = c.printed[format.value()];
      std::string got;
      // render throws Error for a refused length; catching it lets outputs and refusals share one
      // table and one comparison.
      try {
        got = format.render(c.bytes);
      } catch (const Error& e) {
        got = e.what();
      }
      // The int-array form (index 2) names the input, since it is readable for every case,
      // including the empty one.
      EXPECT_EQ(got, expected) << format.name() << " of " << c.printed[2];
    }
  }
}

// The names and texts must round-trip: the text parses back to the format, a batch entry of its
// name reads back to it, and the compact debug form is that same name.
TEST(BinFormat, TextsAndBatchNames) {
  for (BinFormat format : BinFormat::all) {
    EXPECT_EQ(BinFormat::from_text(format.text()), format);
    // Wraps the name as the only item of a YAML sequence, the shape entry(0) reads.
    auto document = batch::Document::parse("- " + std::string(format.name()) + "\n");
    EXPECT_EQ(BinFormat::from_batch(document.entry(0)), format);
    EXPECT_EQ(format.debug().compact(), format.name());
  }
  // Pins one command-line text to its format directly, so a consistent swap of text() and
  // from_text cannot pass unnoticed.
  EXPECT_EQ(BinFormat::from_text("hex-array"), BinFormat(BinFormat::HexArray));
  // from_text takes only the exact lowercase texts and answers std::nullopt, not an exception, for
  // other casing, a short form or the empty string.
  for (const char* text : {"HEX-STR", "HexStr", "hex", ""}) EXPECT_EQ(BinFormat::from_text(text), std::nullopt) << text;
  // Batch entries take the variant names only, so a command-line text, a lower camel-case name, a
  // mapping and a number are each refused with batch::Refusal rather than read as no format.
  for (const char* yaml : {"hex-str", "hexStr", "{Uuid: 1}", "5"}) {
    auto document = batch::Document::parse(std::string("- ") + yaml + "\n");
    EXPECT_THROW(BinFormat::from_batch(document.entry(0)), batch::Refusal) << yaml;
  }
}

// Stdout is captured across all the calls, and the final text holds only the two calls that
// succeed, so a refused call writes nothing, not even a newline.
TEST(BinFormat, PrintBytesRefusesBeforeWriting) {
  const Bytes key = {1, 2, 3};
  // The third argument of print_bytes lists the formats that are not allowed for this call.
  const BinFormat no_uuid[] = {BinFormat::Uuid};
  ::testing::internal::CaptureStdout();
  // Uuid is both asked for and excluded, so the call is refused even though a 3-byte key would
  // also fail the length check.
  EXPECT_EQ(error_of([&] { BinFormat::print_bytes(BinFormat::Uuid, key, no_uuid); }), "Unsupported format");
  // The exclusion is judged before the length.
  EXPECT_EQ(error_of([&] { BinFormat::print_bytes(BinFormat::Uuid, Bytes(16), no_uuid); }), "Unsupported format");
  // Without an exclusion list, the same key reaches the length check and gets the length error
  // instead.
  EXPECT_EQ(error_of([&] { BinFormat::print_bytes(BinFormat::Uuid, key); }),
            "invalid length: expected 16 bytes, found 3");
  // Base64 is not in the exclusion list, so it prints; {1, 2, 3} gives "AQID", followed by a
  // newline.
  BinFormat::print_bytes(BinFormat::Base64, key, no_uuid);
  // An empty input in int-array still prints "[]" and a newline.
  BinFormat::print_bytes(BinFormat::IntArray, Bytes{});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AQID\n[]\n");
}

// Stdout is pointed at a pipe whose read end is closed, so the write fails, and the failure must
// reach the caller as sdk::output::WriteError carrying the system's message.
TEST(BinFormat, AClosedPipeIsTheWritersError) {
  // Index 0 is the read end and index 1 is the write end, as pipe() fills them.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  // Flushes anything still buffered so it goes to the real stdout rather than into the pipe after
  // the swap.
  std::fflush(stdout);
  // Keeps a copy of the real stdout so it can be put back with dup2 after the write fails.
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  ::close(pipe_fds[1]);
  // Stays empty when no WriteError is thrown, which fails the final check.
  std::string error;
  try {
    // A single byte in hex-str is the smallest write that still reaches the closed pipe.
    BinFormat::print_bytes(BinFormat::HexStr, Bytes{1});
  } catch (const sdk::output::WriteError& e) {
    error = e.what();
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // The message carries the system's text for the error and its number.
  EXPECT_EQ(error, "Broken pipe (os error 32)");
}

// try_convert_from tries its readings in a fixed order and keeps the first that accepts the whole
// text. In the table, empty bytes paired with non-empty text mean the text must be refused.
TEST(ConvertInput, TheFirstReadingThatAcceptsTheTextDecides) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  // The first case shows that in the hex-array reading the 0x prefix may be upper case, a + may
  // follow it, and leading zeros are allowed. "[0011, 0022]" reads as decimal 11 and 22. "+/8="
  // uses the standard base64 alphabet.
  for (const auto& c : std::vector<Case>{
           {"[0x1, 0XfF, 0x+02, 0x007]", {1, 255, 2, 7}},
           {" [ 1 , 2 ]\n", {1, 2}},
           // A piece without the prefix makes the whole text an int array, or nothing.
           {"[0x10, 16]", {}},
           {"[0011, 0022]", {11, 22}},
           {"deadBEEF", {0xde, 0xad, 0xbe, 0xef}},
           {"", {}},
           // Base64: padding may be left out.
           {"AQID", {1, 2, 3}},
           {"AQ", {1}},
           {"AQ==", {1}},
           {"+/8=", {0xfb, 0xff}},
           // Every UUID form, and 32 digits read as hex.
           {"00112233-4455-6677-8899-AABBCCDDEEFF",
            {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
           {"{00112233-4455-6677-8899-aabbccddeeff}",
            {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
           {"urn:uuid:00112233-4455-6677-8899-aabbccddeeff",
            {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
       }) {
    // Stays empty when try_convert_from throws, so the comparison below checks the refusal text
    // alone.
    std::vector<std::uint8_t> got;
    std::string error = error_of([&] { got = Convert::try_convert_from(c.text); });
    // The empty text is the one case with no bytes expected and no error: it is accepted and gives
    // zero bytes.
    if (c.bytes.empty() && !c.text.empty()) {
      // The expected text keeps the spelling the code produces.
      EXPECT_EQ(error, "unsuported data format") << c.text;
    } else {
      EXPECT_EQ(error, "") << c.text;
      EXPECT_EQ(got, c.bytes) << c.text;
    }
  }
  // "[]" is refused although "" is accepted. 0x100 and -1 fall outside a byte. A trailing space
  // breaks hex even though whitespace around an array is allowed. "A" is too short for base64 and
  // "AQ=A" and "A=Q=" misplace the padding. "AR" leaves non-zero bits after its one byte, "{}"
  // holds no UUID and "[1, 2" is never closed.
  for (const char* text : {"[]", "[0x100]", "[-1]", "deadbeef ", "A", "AQ=A", "A=Q=", "AR", "{}", "[1, 2"}) {
    EXPECT_EQ(error_of([&] { Convert::try_convert_from(text); }), "unsuported data format") << text;
  }
}

using testing::parsed;

// parsed gives the debug form of the command, or "exit N: " followed by the start of what the
// parser printed. The cases cover the aliases (cv, i, ta, a, m, am, as, r), the hex-str default of
// --to and the raw default of --format. --format takes any casing, such as JSON and Csv, while
// --to takes only the exact lowercase texts.
TEST(ConvertCommandLine, SubcommandsAliasesAndDefaults) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The same refusal is expected for `convert` given only a global option and for `message` given
  // its data but no record kind.
  const std::string no_kind = "exit 2: error: A subcommand is required but one was not provided.";
  // A bare `convert` or `convert message` exits with code 2 and prints its help, rather than the
  // missing-subcommand error. For message, the data comes before the record kind, and options
  // placed after the record kind are refused.
  for (const auto& c : std::vector<Case>{
           {{"convert", "id", "ab"}, "Convert { cmd: Id { to: HexStr, data: \"ab\" } }"},
           {{"cv", "i", "-t", "uuid", ""}, "Convert { cmd: Id { to: Uuid, data: \"\" } }"},
           {{"convert", "id", "[1, 2]", "--to", "int-array"},
            "Convert { cmd: Id { to: IntArray, data: \"[1, 2]\" } }"},
           {{"convert", "id", "--to=hex-array", "x"}, "Convert { cmd: Id { to: HexArray, data: \"x\" } }"},
           {{"convert", "id", "-tbase64", " x "}, "Convert { cmd: Id { to: Base64, data: \" x \" } }"},
           {{"convert", "ta", "0102"}, "Convert { cmd: ToAccountChain { data: \"0102\" } }"},
           {{"convert", "to-account-chain", "0102"}, "Convert { cmd: ToAccountChain { data: \"0102\" } }"},
           {{"convert", "a", "[1; 2]"}, "Convert { cmd: AccountChain { to: HexStr, data: \"[1; 2]\" } }"},
           {{"convert", "account-chain", "-t", "base64", "[1]"},
            "Convert { cmd: AccountChain { to: Base64, data: \"[1]\" } }"},
           {{"convert", "message", "[1]", "account-metadata"},
            "Convert { cmd: Message { data: \"[1]\", format: Raw, cmd: AccountMetadata } }"},
           {{"cv", "m", "-f", "JSON", "[1]", "am"},
            "Convert { cmd: Message { data: \"[1]\", format: Json, cmd: AccountMetadata } }"},
           {{"convert", "message", "[1]", "--format", "Csv", "as"},
            "Convert { cmd: Message { data: \"[1]\", format: Csv, cmd: AccountSet } }"},
           {{"convert", "message", "[1]", "-f", "yaml", "r"},
            "Convert { cmd: Message { data: \"[1]\", format: Yaml, cmd: Role } }"},
           {{"convert", "message", "[1]", "role-binding"},
            "Convert { cmd: Message { data: \"[1]\", format: Raw, cmd: RoleBinding } }"},
           // Unusable lines.
           {{"convert"}, "exit 2: Convert ids"},
           {{"convert", "-s", "h"}, no_kind},
           {{"convert", "id"}, "exit 2: error: the following required argument was not provided: <DATA>"},
           {{"convert", "id", "a", "b"}, "exit 2: error: unexpected argument 'b' found"},
           {{"convert", "id", "-t", "HEX-STR", "ab"}, "exit 2: error: invalid value 'HEX-STR' for '--to <TO>'"},
           {{"convert", "ta", "-t", "hex-str", "ab"}, "exit 2: error: unexpected argument '-t' found"},
           {{"convert", "ta", "--to", "hex-str", "ab"}, "exit 2: error: unexpected argument '--to' found"},
           {{"convert", "message"}, "exit 2: Unpack raw wire data into protobuf messages"},
           {{"convert", "message", "[1]"}, no_kind},
           {{"convert", "message", "[1]", "account"}, "exit 2: error: unexpected argument 'account' found"},
           {{"convert", "message", "[1]", "am", "-f", "json"}, "exit 2: error: unexpected argument '-f' found"},
           {{"convert", "message", "-f", "xml", "[1]", "am"},
            "exit 2: error: invalid value 'xml' for '--format <FORMAT>': no match"},
           {{"convert", "message", "-f", "json", "am"},
            "exit 2: error: the following required argument was not provided: <DATA>"},
       }) {
    // Joins the arguments with spaces so a failing case can be told apart in the output.
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(parsed(c.args), c.expected) << what;
  }
}

// Only the help text before the global server option is compared, so adding or changing global
// options leaves these checks untouched.
TEST(ConvertCommandLine, Help) {
  auto help_of = [](std::vector<std::string> args) {
    // Adds the program name as the first argument, the form try_parse expects.
    args.insert(args.begin(), "r42");
    // --help and -h must end the parse with cmdline::Exit; any other result makes std::get throw
    // and fail the test.
    auto out = std::get<cmdline::Exit>(Opts::try_parse(args)).out;
    // If the server option line is missing, find returns npos and substr keeps the whole text.
    return out.substr(0, out.find("  -s, --server"));
  };
  EXPECT_EQ(help_of({"convert", "--help"}),
            "Convert ids\n"
            "\n"
            "Usage: r42 convert [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  id                Convert between formats\n"
            "  to-account-chain  Convert a 16 byte account id to chain notation\n"
            "  account-chain     Convert an account id in chain notation to bytes\n"
            "  message           Unpack raw wire data into protobuf messages\n"
            "  help              Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n");
  // The short aliases and -h give the same help as the full names; the list of possible values
  // follows the order of BinFormat::all.
  EXPECT_EQ(help_of({"cv", "i", "-h"}),
            "Convert between formats\n"
            "\n"
            "Usage: r42 convert id [OPTIONS] <DATA>\n"
            "\n"
            "Arguments:\n"
            "  <DATA>  Input data\n"
            "\n"
            "Options:\n"
            "  -t, --to <TO>                            Set output format [default: hex-str] [possible values: "
            "hex-str, uuid, int-array, hex-array, base64]\n");
  EXPECT_EQ(help_of({"convert", "message", "--help"}),
            "Unpack raw wire data into protobuf messages\n"
            "\n"
            "Usage: r42 convert message [OPTIONS] <DATA> <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  account-metadata  Deserialize an account record\n"
            "  account-set       Deserialize an account set record\n"
            "  role              Deserialize a role record\n"
            "  role-binding      Deserialize a role bindings record\n"
            "  help              Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Arguments:\n"
            "  <DATA>  Data from log\n"
            "\n"
            "Options:\n"
            "  -f, --format <FORMAT>                    Output format (one of 'json', 'yaml', 'raw') [default: raw]\n");
}

// The command of a one-entry batch file, as its debug form, or "none" when the entry reads as
// no command.
std::string from_batch(const std::string& yaml) {
  // Wraps the YAML as the only item of a sequence so entry(0) is that command.
  auto document = batch::Document::parse("- " + yaml + "\n");
  auto entry = Commands::from_batch(document.entry(0));
  // Commands::from_batch answers empty, not an exception, for an entry that matches no command.
  return entry ? entry->debug().compact() : "none";
}

// Batch entries take each command as a mapping, with fields in any order and unknown fields such
// as note ignored, or as a sequence in field order, as in [Base64, x]. Unlike on the command line,
// `to` has no default, and format names must be the exact variant names (Json, not json). A number
// is not taken as data. A message without a format still gets Raw.
TEST(ConvertBatchEntries, NamesFieldsAndDefaults) {
  struct Case {
    std::string yaml, expected;
  };
  for (const auto& c : std::vector<Case>{
           {"{cmd: {id: {to: HexStr, data: ab}}}", "Convert { cmd: Id { to: HexStr, data: \"ab\" } }"},
           {"{cmd: {id: {data: '', to: Uuid, note: x}}}", "Convert { cmd: Id { to: Uuid, data: \"\" } }"},
           {"{cmd: {id: [Base64, x]}}", "Convert { cmd: Id { to: Base64, data: \"x\" } }"},
           {"{cmd: {toAccountChain: {data: '0102'}}}", "Convert { cmd: ToAccountChain { data: \"0102\" } }"},
           {"{cmd: {accountChain: {to: IntArray, data: '[1, 2; 7]'}}}",
            "Convert { cmd: AccountChain { to: IntArray, data: \"[1, 2; 7]\" } }"},
           {"{cmd: {accountChain: {to: HexArray, data: '[1]'}}}",
            "Convert { cmd: AccountChain { to: HexArray, data: \"[1]\" } }"},
           {"{cmd: {message: {data: '[1]', cmd: accountMetadata}}}",
            "Convert { cmd: Message { data: \"[1]\", format: Raw, cmd: AccountMetadata } }"},
           {"{cmd: {message: {data: '[1]', format: Json, cmd: accountSet}}}",
            "Convert { cmd: Message { data: \"[1]\", format: Json, cmd: AccountSet } }"},
           {"{cmd: {message: {data: '[1]', format: Csv, cmd: role}}}",
            "Convert { cmd: Message { data: \"[1]\", format: Csv, cmd: Role } }"},
           {"{cmd: {message: {data: '[1]', cmd: roleBinding}}}",
            "Convert { cmd: Message { data: \"[1]\", format: Raw, cmd: RoleBinding } }"},
           // No default for `to`; every name exact.
           {"{cmd: {id: {data: ab}}}", "none"},
           {"{cmd: {id: {to: HexStr}}}", "none"},
           {"{cmd: {id: {to: hex-str, data: ab}}}", "none"},
           {"{cmd: {id: {to: HexStr, data: 12}}}", "none"},
           {"{cmd: {Id: {to: HexStr, data: ab}}}", "none"},
           {"{cmd: {to-account-chain: {data: ab}}}", "none"},
           {"{cmd: {message: {data: '[1]'}}}", "none"},
           {"{cmd: {message: {data: '[1]', cmd: account-metadata}}}", "none"},
           {"{cmd: {message: {data: '[1]', cmd: role, format: json}}}", "none"},
           {"{cmd: {message: {cmd: role}}}", "none"},
       }) {
    // The YAML text names a failing case.
    EXPECT_EQ(from_batch(c.yaml), c.expected) << c.yaml;
  }
}

// The pretty form indents each level by four spaces and ends every field with a comma, including
// the last one of each block.
TEST(ConvertDebugForms, PrettyAsTheRefusalOfARunShowsThem) {
  auto document = batch::Document::parse("- {cmd: {message: {data: '[82]', cmd: role}}}\n");
  // The entry matches a command, so the -> does not dereference an empty result.
  EXPECT_EQ(Commands::from_batch(document.entry(0))->debug().pretty(),
            "Convert {\n"
            "    cmd: Message {\n"
            "        data: \"[82]\",\n"
            "        format: Raw,\n"
            "        cmd: Role,\n"
            "    },\n"
            "}");
}

}  // namespace
}  // namespace r42::cli
