// Loading batch and migration files: the file and YAML errors with their exact texts and
// positions, and which command each entry reads as.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace {

using r42::cli::commands::Commands;
using r42::cli::commands::RunCommand;

// The entries' debug forms, one a line, or "Error: " and the message.
std::string load_path(const std::string& path) {
  try {
    std::string out;
    for (const auto& entry : RunCommand::load_commands(path)) out += entry.debug().compact() + "\n";
    return out;
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  }
}

std::string load(const std::string& content) {
  r42::testing::ScratchDir dir;
  std::ofstream(dir / "f.yaml", std::ios::binary) << content;
  return load_path((dir / "f.yaml").native());
}

const std::string kNoMatch = "Error: data did not match any variant of untagged enum CommandsHelper";
const std::string kRun = "Run { file: \"f\", dry_run: false, cmd: Batch }\n";
const std::string kAuth = "Auth(Auth { username: None, password: None, stdout: true })\n";
const std::string kQelAuth = "QelAuth(QelAuth { auth_url: \"u\", client_secret: \"<redacted>\", stdout: true })\n";

struct Case {
  std::string content, loaded;
};

void expect_loads(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(load(c.content), c.loaded) << c.content;
}

TEST(LoadCommands, TheFileAndItsOneDocument) {
  expect_loads({
      {"", ""},
      {"# only\n# comments\n", ""},
      {"---\n", ""},
      {"--- # an empty document\n...\n", ""},
      {"[]\n", ""},
      {"- a\n---\n- b\n", "Error: deserializing from YAML containing more than one document is not supported"},
      {"[]\n---\n[]\n", "Error: deserializing from YAML containing more than one document is not supported"},
      {"- a\n---\n", "Error: deserializing from YAML containing more than one document is not supported"},
      {"foo: 1\n", "Error: invalid type: map, expected a sequence"},
      {"# a comment\nfoo: 1\n", "Error: invalid type: map, expected a sequence at line 2 column 1"},
      {"---\n  5\n", "Error: invalid type: integer `5`, expected a sequence at line 2 column 3"},
      {"'text'\n", "Error: invalid type: string \"text\", expected a sequence"},
      {"- {stdout: true}\n", kAuth},
      {"- [a\n", "Error: end of sequence flow not found at line 2 column 1"},
      {"- *nowhere\n", "Error: [0]: the referenced anchor is not defined at line 1 column 3"},
      {"- \"\xff\"\n", "Error: invalid UTF-8 in a scalar at line 1 column 3"},
  });
  EXPECT_EQ(load_path("/nonexistent/f.yaml"), "Error: No such file or directory (os error 2)");
  r42::testing::ScratchDir dir;
  EXPECT_EQ(load_path(dir.path().native()), "Error: Is a directory (os error 21)");
}

TEST(LoadCommands, EntriesThatReadAsNoCommandAndWhereTheErrorPoints) {
  std::string deep = "- " + std::string(128, '[') + std::string(128, ']') + "\n";
  std::string path;
  for (int i = 0; i < 128; ++i) path += "[0]";
  expect_loads({
      {"- nope\n", kNoMatch},
      // The position is where the list begins, not where the entry is.
      {"# c\n- {stdout: true}\n- nope\n", kNoMatch + " at line 2 column 1"},
      {"---\n  - nope\n", kNoMatch + " at line 2 column 3"},
      {"- " + std::string(127, '[') + std::string(127, ']') + "\n", kNoMatch},
      {deep, "Error: " + path + ": recursion limit exceeded at line 1 column 130"},
      {"- !auth {stdout: true}\n",
       "Error: [0]: untagged and internally tagged enums do not support enum input at line 1 column 3"},
      {"- {stdout: !b true}\n",
       "Error: [0].stdout: untagged and internally tagged enums do not support enum input at line 1 column 12"},
      // The first entry that reads as nothing ends the load, before later entries are taken.
      {"- nope\n- !t x\n", kNoMatch},
  });
}

TEST(LoadCommands, EntryShapes) {
  expect_loads({
      // run: file, dry_run and cmd, in any order, the key 0 standing for `file`.
      {"- {file: f, dry_run: false, cmd: batch}\n", kRun},
      {"- {cmd: batch, dry_run: false, file: f}\n", kRun},
      {"- {0: f, dry_run: false, cmd: batch}\n", kRun},
      {"- {file: f, dry_run: false, cmd: batch, note: why, note: again, 7: x}\n", kRun},
      {"- {file: f, dry_run: false, cmd: batch, cmd: batch}\n", kNoMatch},
      {"- {file: f, 0: f, dry_run: false, cmd: batch}\n", kNoMatch},
      {"- {file: f, dry_run: false, cmd: batch, true: x}\n", kNoMatch},
      {"- {file: f, dry_run: false, cmd: batch, -1: x}\n", kNoMatch},
      {"- {file: f, dry_run: \"false\", cmd: batch}\n", kNoMatch},
      {"- {file: f, dry_run: no, cmd: batch}\n", kNoMatch},
      {"- {file: 2024, dry_run: false, cmd: batch}\n", kNoMatch},
      {"- {file: '2024', dry_run: true, cmd: migration}\n", "Run { file: \"2024\", dry_run: true, cmd: Migration }\n"},
      {"- {file: f, dry_run: false}\n", kNoMatch},
      {"- [f, false, batch]\n", kNoMatch},
      // The run modes.
      {"- {file: f, dry_run: false, cmd: {batch: ~}}\n", kRun},
      {"- {file: f, dry_run: false, cmd: {0: }}\n", kRun},
      {"- {file: f, dry_run: false, cmd: {1: null}}\n", "Run { file: \"f\", dry_run: false, cmd: Migration }\n"},
      {"- {file: f, dry_run: false, cmd: Batch}\n", kNoMatch},
      {"- {file: f, dry_run: false, cmd: 0}\n", kNoMatch},
      {"- {file: f, dry_run: false, cmd: {batch: {}}}\n", kNoMatch},
      {"- {file: f, dry_run: false, cmd: {2: ~}}\n", kNoMatch},
      // auth: a map with `stdout` required, or a list of exactly three values.
      {"- {stdout: true}\n", kAuth},
      {"- {username: ~, stdout: true, note: x}\n", kAuth},
      {"- {username: u, password: pw, stdout: false}\n",
       "Auth(Auth { username: Some(\"u\"), password: Some(\"<redacted>\"), stdout: false })\n"},
      {"- [~, ~, true]\n", kAuth},
      {"- [u, ~, false]\n", "Auth(Auth { username: Some(\"u\"), password: None, stdout: false })\n"},
      {"- [~, true]\n", kNoMatch},
      {"- [~, ~, true, x]\n", kNoMatch},
      {"- [1, ~, true]\n", kNoMatch},
      {"- {stdout: yes}\n", kNoMatch},
      {"- {stdout: 'true'}\n", kNoMatch},
      {"- {username: u}\n", kNoMatch},
      {"- {stdout: true, stdout: true}\n", kNoMatch},
      {"- {username: u, password: pw}\n", kNoMatch},
      {"- {username: ~, stdout: false}\n", "Auth(Auth { username: None, password: None, stdout: false })\n"},
      // qel-auth: a map of its three fields, which auth refuses; the secret stays hidden. A list
      // of three values reads as auth, which is tried first.
      {"- {auth_url: u, client_secret: s, stdout: true}\n", kQelAuth},
      {"- {stdout: true, client_secret: s, auth_url: u, note: x}\n", kQelAuth},
      {"- [u, s, true]\n", "Auth(Auth { username: Some(\"u\"), password: Some(\"<redacted>\"), stdout: true })\n"},
      {"- {auth_url: u, client_secret: s}\n", kNoMatch},
      {"- {auth_url: u, stdout: true}\n", kNoMatch},
      {"- {client_secret: s, stdout: true}\n", kNoMatch},
      {"- {auth_url: u, client_secret: s, stdout: 'true'}\n", kNoMatch},
      {"- {auth_url: 1, client_secret: s, stdout: true}\n", kNoMatch},
      {"- {auth_url: u, client_secret: s, stdout: true, auth_url: v}\n", kNoMatch},
      // Scalars and lists match nothing else; neither does a command that names no kind.
      {"- 5\n", kNoMatch},
      {"- [a, b]\n", kNoMatch},
      {"- {cmd: {nothing: {}}}\n", kNoMatch},
      {"- {create: {role: {name: r}}}\n", kNoMatch},
      // Aliases stand for what they name.
      {"- &e {stdout: true}\n- *e\n", kAuth + kAuth},
      {"- {file: &f f, dry_run: false, cmd: batch}\n- {file: *f, dry_run: false, cmd: batch}\n", kRun + kRun},
  });
}

// get, find and update share the names of their nested commands. A get or find never reads an
// entry that writes a field of the update of that name that it has not itself, even leniently.
TEST(LoadCommands, UpdateFieldsAreNeverReadAsAGetOrAFind) {
  const std::string u = "00112233-4455-6677-8899-aabbccddeeff";
  const std::string get_role = "Get { cmd: Role(GetStoreItemArgs { id: Uuid(" + u + "), format: Raw }) }\n";
  const std::string update_role = "Update { cmd: Role(UpdateRoleArgs { id: " + u +
                                  ", name: None, owner: None, rule: [RuleArgs { instances: None, "
                                  "excluded_instances: None, collection: \"roles\", verbs: [Read] }] }) }\n";
  const std::string rule = "[{collection: roles, verbs: [Read]}]";
  const std::string find_metadata =
      "Find { cmd: AccountMetadata(FindAccountArgs { name: Some(\"n\"), owner: None, format: Raw }) }\n";
  expect_loads({
      // Only the get's own keys, or keys of no record: a get, as ever.
      {"- {cmd: {role: {id: " + u + "}}}\n", get_role},
      {"- {cmd: {role: {id: " + u + ", note: x}}}\n", get_role},
      {"- {cmd: {bank: {id: " + u + ", format: Json}}}\n",
       "Get { cmd: Bank(GetStoreItemArgs { id: Uuid(" + u + "), format: Json }) }\n"},
      // A rule is the update's, by name or by position; a note passed over makes it lenient.
      {"- {cmd: {role: {id: " + u + ", rule: " + rule + "}}}\n", update_role},
      {"- {cmd: {role: {id: " + u + ", rule: " + rule + ", note: x}}}\n", update_role},
      {"- {cmd: {role: {0: " + u + ", 3: " + rule + ", note: x}}}\n", update_role},
      // An update that does not read is no get either.
      {"- {cmd: {role: {id: " + u + ", rule: [{collection: roles, verbs: [read]}]}}}\n", kNoMatch},
      {"- {cmd: {role: {id: " + u + ", name: r}}}\n", kNoMatch},
      {"- {cmd: {transfer: {id: 1, enhanced: true, state: Accept, note: x}}}\n",
       "Update { cmd: Transfer(UpdateTransferArgs { id: 1, state: Accept }) }\n"},
      // A nested command named by position is the get's kind of that position (role is 11th),
      // whose name chooses the update record, although no update has that position.
      {"- {cmd: {11: {id: " + u + ", note: x}}}\n", get_role},
      {"- {cmd: {11: {id: " + u + ", rule: " + rule + ", note: x}}}\n", kNoMatch},
      // find account metadata has `name` and `owner` too; the update's `id` is not its own.
      {"- {cmd: {accountMetadata: {name: n, note: x}}}\n", find_metadata},
      {"- {cmd: {accountMetadata: {id: " + u + ", name: n, note: x}}}\n",
       "Update { cmd: AccountMetadata(UpdateAccountArgs { id: " + u +
           ", owner: None, name: Some(\"n\"), public_name: None, profile_image_url: None }) }\n"},
      // Nor a position past its own three (the update's public_name), where its own is its own.
      {"- {cmd: {1: {name: n, 3: p, note: x}}}\n", kNoMatch},
      {"- {cmd: {1: {name: n, 2: Json, note: x}}}\n",
       "Find { cmd: AccountMetadata(FindAccountArgs { name: Some(\"n\"), owner: None, format: Json }) }\n"},
  });
}

TEST(LoadCommands, TokenEntries) {
  const std::string account = "01800002000000000700000000000003";  // [1, 2; 7]
  const std::string offline = "Verify { cmd: OfflineToken { file: \"o.tok\" } }\n";
  const std::string redeemable = "Verify { cmd: RedeemableToken { master: \"m.tok\", file: \"r.tok\" } }\n";
  const std::string issue = "Issue { cmd: Token { from: [\"a.tok\", \"b.tok\"], values: [5, 0], to: \"AAEC\" } }\n";
  const std::string redeem = "Redeem { cmd: Token { token: \"rt.tok\", account: [1, 2; 7] } }\n";
  expect_loads({
      // verify: the variant by its exact name, with all of its fields as a map or a list.
      {"- {cmd: {OfflineToken: {file: o.tok}}}\n", offline},
      {"- {cmd: {OfflineToken: [o.tok]}}\n", offline},
      {"- {cmd: {RedeemableToken: {file: r.tok, master: m.tok, note: x}}}\n", redeemable},
      {"- {cmd: {RedeemableToken: [m.tok, r.tok]}}\n", redeemable},
      {"- {cmd: {RedeemableToken: [m.tok]}}\n", kNoMatch},
      {"- {cmd: {RedeemableToken: [m.tok, r.tok, x]}}\n", kNoMatch},
      {"- {cmd: {RedeemableToken: {master: m.tok}}}\n", kNoMatch},
      {"- {cmd: {OfflineToken: {file: o.tok, file: p.tok}}}\n", kNoMatch},
      {"- {cmd: {OfflineToken: {file: 5}}}\n", kNoMatch},
      {"- {cmd: {offlineToken: {file: o.tok}}}\n", kNoMatch},
      {"- {cmd: OfflineToken}\n", kNoMatch},
      // issue and redeem share the name `Token`; issue is tried first.
      {"- {cmd: {Token: {from: [a.tok, b.tok], values: [5, 0], to: AAEC}}}\n", issue},
      {"- {cmd: {Token: [[a.tok, b.tok], [5, 0], AAEC]}}\n", issue},
      {"- {cmd: {Token: [[], [], '']}}\n", "Issue { cmd: Token { from: [], values: [], to: \"\" } }\n"},
      {"- {cmd: {Token: {from: a.tok, values: [5], to: AAEC}}}\n", kNoMatch},
      {"- {cmd: {Token: {from: [a.tok], values: [-1], to: AAEC}}}\n", kNoMatch},
      {"- {cmd: {Token: {from: [a.tok], to: AAEC}}}\n", kNoMatch},
      {"- {cmd: {Token: {token: rt.tok, account: '" + account + "'}}}\n", redeem},
      {"- {cmd: {Token: [rt.tok, '" + account + "']}}\n", redeem},
      {"- {cmd: {Token: {token: rt.tok, account: '" + account.substr(1) + "'}}}\n", kNoMatch},
      {"- {cmd: {Token: {token: rt.tok}}}\n", kNoMatch},
      {"- {cmd: {token: {token: rt.tok, account: '" + account + "'}}}\n", kNoMatch},
      // Read leniently, the keys of both forms make an issue entry.
      {"- {cmd: {Token: {from: [a.tok, b.tok], values: [5, 0], to: AAEC, token: t, account: '" + account + "'}}}\n",
       issue},
  });
}

}  // namespace
