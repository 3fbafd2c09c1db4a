// The batch-file forms of the directory commands: `directoryEntries` under find's `cmd` and
// `directoryEntry` under `create`, read through the recognition of the whole entry, and the
// expected-form texts of their sequence forms.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "batch_entry.hpp"
#include "r42/cli/batch/document.hpp"
#include "r42/cli/commands/create.hpp"
#include "r42/cli/commands/find.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"

namespace {

using r42::cli::batch::Document;
using r42::cli::batch::Refusal;
using r42::cli::batch::Strictness;
using r42::cli::commands::DirEntry;
using r42::cli::commands::FindCommand;
using r42::cli::commands::RunCommand;

// This is a short name for the shared reader. It returns the debug form of the entry, or "no
// match".
std::string load(const std::string& entry) { return r42::testing::load_entry(entry); }

// This is one YAML entry and its expected reading.
struct Case {
  std::string entry, read;
};

// The entry labels each failure, since many cases share the same expected text.
void expect_reads(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(load(c.entry), c.read) << c.entry;
}

// This wraps a `DirectoryEntries` sub-command's debug text in the enclosing `Find` text, so the
// cases list only the inner part.
std::string find_entries(const std::string& cmd) { return "Find { cmd: DirectoryEntries { cmd: " + cmd + " } }"; }

const std::string kLedger = find_entries("Ledger");
// This is the reading of an alias lookup with only `handle` set. The other two fields read as
// `None` when absent or null.
const std::string kAliasH = find_entries("Alias { handle: \"h\", subject: None, page_token: None }");

// The cases show how `ledger`, which has no fields, reads: as a bare name, as a key with null, or
// as its index 1. `directoryEntries` reads as a map or as a one-element sequence, and the number 6
// works in place of its name. An alias reads as a map in any key order, with unknown keys ignored,
// or as a three-element sequence. Refused entries include wrong lengths, a missing or duplicate
// `handle`, a non-string handle, `ledger` with a value, two variant keys, an unknown index, and a
// capitalised name.
TEST(DirectoryBatch, FindDirectoryEntries) {
  expect_reads({
      {"{cmd: {directoryEntries: {cmd: ledger}}}", kLedger},
      {"{cmd: {directoryEntries: {cmd: {ledger: ~}}}}", kLedger},
      {"{cmd: {directoryEntries: {cmd: {1: ~}}}}", kLedger},
      {"{cmd: {directoryEntries: [ledger]}}", kLedger},
      {"{cmd: {6: {cmd: ledger}}}", kLedger},
      {"{cmd: {directoryEntries: {cmd: {alias: {handle: h}}}}}", kAliasH},
      {"{cmd: {directoryEntries: {cmd: {0: {handle: h}}}}}", kAliasH},
      {"{cmd: {directoryEntries: {cmd: {alias: [h, ~, ~]}}}}", kAliasH},
      {"{cmd: {directoryEntries: {cmd: {alias: {page_token: t, other: 1, subject: s, handle: h}}}}}",
       find_entries("Alias { handle: \"h\", subject: Some(\"s\"), page_token: Some(\"t\") }")},
      {"{cmd: {directoryEntries: {cmd: {alias: ['a\"b', s, ~]}}}}",
       find_entries("Alias { handle: \"a\\\"b\", subject: Some(\"s\"), page_token: None }")},
      // What does not read.
      {"{cmd: {directoryEntries: {cmd: alias}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {alias: [h, s]}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {alias: [h, s, t, u]}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {alias: {subject: s}}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {alias: {handle: h, handle: i}}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {alias: {handle: 5}}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {ledger: {}}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {ledger: x}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {ledger: ~, alias: {handle: h}}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: {2: ~}}}}", "no match"},
      {"{cmd: {directoryEntries: {cmd: Ledger}}}", "no match"},
      {"{cmd: {directoryEntries: [ledger, ledger]}}", "no match"},
      {"{cmd: {directoryEntries: {}}}", "no match"},
      {"{cmd: directoryEntries}", "no match"},
  });
}

// This is the account set id in the hyphenated lowercase form that the debug output of an alias
// prints.
const std::string kUuid = "00112233-4455-6677-8899-aabbccddeeff";

std::string create_entry(const std::string& cmd) { return "Create { cmd: DirectoryEntry(" + cmd + ") }"; }

// The UUID appears unquoted in the debug text, unlike the string fields.
const std::string kAlias = create_entry("Alias { handle: \"h\", display_name: \"d\", alias_type: \"email\", "
                                        "account_set_id: " + kUuid + ", operator: \"o\" }");
const std::string kLedgerEntry = create_entry("Ledger { operator: \"o\", url: \"u\" }");

// The cases show that `objectUrl` reads as a key with null or with an empty map, while a bare
// name, a sequence or a non-empty map is refused. `ledger` reads as a two-element sequence or as a
// map that ignores extra keys, and the index 5 stands for `directoryEntry`. An alias account set
// id reads the same whether braced and uppercase, prefixed with `urn:uuid:`, or written as 32 bare
// hex digits. Short ids and sequences of the wrong length are refused.
TEST(DirectoryBatch, CreateDirectoryEntry) {
  // The alias fields are in the same order as the sequence form below, so both forms must read to
  // `kAlias`.
  const std::string alias_map =
      "{handle: h, display_name: d, alias_type: email, account_set_id: " + kUuid + ", operator: o}";
  expect_reads({
      {"{create: {directoryEntry: {objectUrl: ~}}}", create_entry("ObjectUrl")},
      {"{create: {directoryEntry: {objectUrl: {}}}}", create_entry("ObjectUrl")},
      {"{create: {directoryEntry: {ledger: [o, u]}}}", kLedgerEntry},
      {"{create: {directoryEntry: {ledger: {url: u, operator: o, port: 1}}}}", kLedgerEntry},
      {"{create: {5: {ledger: [o, u]}}}", kLedgerEntry},
      {"{create: {directoryEntry: {alias: " + alias_map + "}}}", kAlias},
      {"{create: {directoryEntry: {alias: [h, d, email, '{00112233-4455-6677-8899-AABBCCDDEEFF}', o]}}}", kAlias},
      {"{create: {directoryEntry: {alias: [h, d, email, 'urn:uuid:" + kUuid + "', o]}}}", kAlias},
      {"{create: {directoryEntry: {alias: [h, d, email, 00112233445566778899aabbccddeeff, o]}}}", kAlias},
      // The first key that names a form is read; other keys are passed over.
      {"{create: {directoryEntry: {other: 1, alias: " + alias_map + ", ledger: [o, u]}}}", kAlias},
      {"{create: {directoryEntry: {ledger: [o, u], alias: " + alias_map + "}}}", kLedgerEntry},
      // What does not read.
      {"{create: {directoryEntry: objectUrl}}", "no match"},
      {"{create: {directoryEntry: [objectUrl]}}", "no match"},
      {"{create: {directoryEntry: {}}}", "no match"},
      {"{create: {directoryEntry: {Ledger: [o, u]}}}", "no match"},
      {"{create: {directoryEntry: {objectUrl: []}}}", "no match"},
      {"{create: {directoryEntry: {objectUrl: {a: 1}}}}", "no match"},
      {"{create: {directoryEntry: {ledger: [o]}}}", "no match"},
      {"{create: {directoryEntry: {ledger: [o, u, x]}}}", "no match"},
      {"{create: {directoryEntry: {ledger: {operator: o}}}}", "no match"},
      {"{create: {directoryEntry: {ledger: {operator: o, url: u, url: v}}}}", "no match"},
      {"{create: {directoryEntry: {ledger: [o, 5]}}}", "no match"},
      {"{create: {directoryEntry: {alias: [h, d, email, 0011, o]}}}", "no match"},
      {"{create: {directoryEntry: {alias: [h, d, email, " + kUuid + "]}}}", "no match"},
  });
}

// The text with which `read` refuses the first entry of `yaml`.
template <class Read>
std::string refusal(const std::string& yaml, Read read) {
  // The YAML is parsed as a whole batch document, and only its first entry is handed to the
  // reader.
  auto document = Document::parse(yaml);
  auto value = document.entry(0);
  try {
    // `read` is expected to throw `Refusal`. Its result is discarded.
    read(value);
    // This fixed text signals that the entry was accepted, which keeps it apart from any refusal
    // message.
    return "read";
  } catch (const Refusal& r) {
    // The refusal's text is returned unchanged so the caller can compare the exact wording.
    return r.what();
  }
}

// A sequence of the wrong length is refused with a message giving the length found, the variant,
// and its expected element count. The count is spelled in the singular for 1, as the second case
// shows.
TEST(DirectoryBatch, TheSequenceFormsNameTheirExpectedLength) {
  EXPECT_EQ(refusal("- {alias: [h, s]}", [](const auto& v) { DirEntry::read_batch(v, Strictness::Strict); }),
            "invalid length 2, expected struct variant DirEntry::Alias with 3 elements");
  EXPECT_EQ(refusal("- {cmd: {directoryEntries: [ledger, ledger]}}",
                    [](const auto& v) { FindCommand::read_batch(v, Strictness::Strict); }),
            "invalid length 2, expected struct variant Find::DirectoryEntries with 1 element");
}

}  // namespace
