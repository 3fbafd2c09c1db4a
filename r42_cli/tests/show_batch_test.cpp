// The batch-file forms of `show` entries, as the recognition of entries reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "r42/cli/batch/document.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"

namespace r42::cli::commands {
namespace {

using sdk::output::Format;
namespace q = show::account;

// The entry written in flow style, read as the runner reads it; none when it reads as no
// command or as a command of another kind.
std::optional<ShowCommand> read(const std::string& entry) {
  auto document = batch::Document::parse("- " + entry + "\n");
  auto command = Commands::from_batch(document.entry(0));
  if (!command) return std::nullopt;
  if (const auto* show = std::get_if<ShowCommand>(&command->value)) return *show;
  return std::nullopt;
}

ShowCommand account(Format format, std::string id, q::Account question) {
  return ShowCommand{format, show::Account{std::move(id), std::move(question)}};
}

TEST(ShowBatch, FormsThatRead) {
  struct Row {
    std::string entry;
    ShowCommand expected;
  };
  const Row rows[] = {
      {"{format: Raw, cmd: {account: {id: x, cmd: ParentId}}}", account(Format::Raw, "x", {q::ParentId{}})},
      {"{format: Raw, cmd: {account: {id: x, cmd: {ParentId: null}}}}", account(Format::Raw, "x", {q::ParentId{}})},
      {"{format: {1: null}, cmd: {0: {id: x, cmd: {5: null}}}}", account(Format::Yaml, "x", {q::Depth{}})},
      {"{format: Json, cmd: {account: [x, IsLeaf]}}", account(Format::Json, "x", {q::IsLeaf{}})},
      {"{format: Csv, cmd: {account: {cmd: IsIssuance, id: ''}}}", account(Format::Csv, "", {q::IsIssuance{}})},
      {"{format: Raw, cmd: {account: {id: x, cmd: {IsDescendantOf: {parent: y}}}}}",
       account(Format::Raw, "x", {q::IsDescendantOf{"y"}})},
      {"{format: Raw, cmd: {account: {id: x, cmd: {3: [y]}}}}", account(Format::Raw, "x", {q::IsEqOrDescendantOf{"y"}})},
      {"{format: Raw, cmd: {account: {id: '01800002000000000900000000000003', cmd: Depth}}}",
       account(Format::Raw, "01800002000000000900000000000003", {q::Depth{}})},
      // By name, a contract entry reads as `endorse contract`, which is tried before `show`.
      {"{format: Raw, cmd: {1: {path: c.bin}}, comment: passed over}", ShowCommand{Format::Raw, show::Contract{"c.bin"}}},
      // A one-element list under position 1 is a `convert to-account-chain`, which is tried first.
      {"{format: Raw, cmd: {1: {path: c.bin}}}", ShowCommand{Format::Raw, show::Contract{"c.bin"}}},
  };
  for (const auto& row : rows) {
    auto got = read(row.entry);
    ASSERT_TRUE(got) << row.entry;
    EXPECT_EQ(*got, row.expected) << row.entry << ": " << got->debug().compact();
  }
  // `convert` is tried before `show` and reads the same shape (its kind 1 holds one text), so a
  // contract named by its position is taken as a convert entry.
  EXPECT_FALSE(read("{format: Raw, cmd: {1: [c.bin]}}"));
}

TEST(ShowBatch, FormsThatAreRefused) {
  const std::string refused[] = {
      "{cmd: {account: {id: x, cmd: ParentId}}}",                     // no format
      "{format: json, cmd: {account: {id: x, cmd: ParentId}}}",       // the command line's name
      "{format: Raw, cmd: {account: {id: x, cmd: 5}}}",               // a bare position
      "{format: Raw, cmd: {account: {id: x, cmd: {ParentId: {}}}}}",  // a unit question with content
      "{format: Raw, cmd: {account: {id: x, cmd: IsDescendantOf}}}",  // without its parent
      "{format: Raw, cmd: {account: {id: x, cmd: {IsDescendantOf: {}}}}}",
      "{format: Raw, cmd: {account: {id: x, cmd: parent-id}}}",
      "{format: Raw, cmd: {account: {id: x, cmd: {6: null}}}}",
      "{format: Raw, cmd: {account: {id: 12, cmd: Depth}}}",  // a numeric id
      "{format: Raw, cmd: {account: {id: x}}}",
      "{format: Raw, cmd: {account: [x]}}",
      "{format: Raw, cmd: contract}",
      "{format: Raw, cmd: {contract: {}}}",
      "{format: Raw, cmd: {2: {path: c}}}",
  };
  for (const auto& entry : refused) EXPECT_FALSE(read(entry)) << entry;
}

TEST(ShowBatch, DebugForms) {
  EXPECT_EQ(account(Format::Raw, "x", {q::ParentId{}}).debug().compact(),
            "Show { format: Raw, cmd: Account { id: \"x\", cmd: ParentId } }");
  EXPECT_EQ(account(Format::Json, "x", {q::IsEqOrDescendantOf{"y"}}).debug().compact(),
            "Show { format: Json, cmd: Account { id: \"x\", cmd: IsEqOrDescendantOf { parent: \"y\" } } }");
  EXPECT_EQ(ShowCommand({Format::Yaml, show::Contract{"c.bin"}}).debug().pretty(),
            "Show {\n    format: Yaml,\n    cmd: Contract {\n        path: \"c.bin\",\n    },\n}");
}

}  // namespace
}  // namespace r42::cli::commands
