/*
 * Answers questions about an account id's place in the account hierarchy. The questions are its
 * parent, whether it is an issuance account, whether it is a descendant of (or equal to or a
 * descendant of) another account, whether it is a leaf, and a depth value. A question is read from
 * a subcommand or a batch variant into the question variant, and two of the questions carry a
 * parent account as text. run() converts the account text and any parent text from hex into
 * AccountIds through try_convert, then prints the answer as one line on stdout.
 */
#include <array>
#include <cstdio>
#include <string>

#include "../common.hpp"
#include "r42/cli/commands/show.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/types/hex.hpp"

namespace r42::cli::commands::show::account {

using base::debug::Node;
using sdk::types::AccountId;

namespace {

// The questions in the order of help, of their variants and of their batch positions.
constexpr std::array<std::string_view, 6> kBatchNames = {"ParentId", "IsIssuance", "IsDescendantOf",
                                                         "IsEqOrDescendantOf", "IsLeaf", "Depth"};

// The account that the descent questions compare with.
cmdline::Arg parent_arg() {
  return cmdline::Arg::positional_value("parent", "PARENT").with_help("Account Id").make_required();
}

std::string take_parent(cmdline::Matches& matches) {
  auto parent = matches.value("parent");
  if (!parent) throw cmdline::ReadError::missing_argument("parent");
  return std::move(*parent);
}

// The record name is built from the variant, for example "struct variant Account::IsDescendantOf".
std::string parent_of_record(const batch::Value& value, batch::Strictness strictness, std::string_view variant) {
  batch::Record record(value, "struct variant Account::" + std::string(variant), {"parent"}, strictness);
  return record.required("parent", batch::text);
}

void print_line(const std::string& text) {
  // Called before each answer line is written, not once at start.
  sdk::output::ignore_sigpipe();
  sdk::output::write_stdout(text + "\n");
}

const char* truth(bool v) { return v ? "true" : "false"; }

}  // namespace

std::vector<cmdline::Command> Account::commands() {
  return {
      subcommand("parent-id", {}, "Show parent Id of an account"),
      subcommand("is-issuance", {}, "Show if account is an issuance account"),
      subcommand("is-descendant-of", {}, "Show if account is descendant of another account", {parent_arg()}),
      subcommand("is-eq-or-descendant-of", {}, "Show if account is", {parent_arg()}),
      subcommand("is-leaf", {}, "Show if account is a leaf in the hierarchy"),
      subcommand("depth", {}, "Show account level in the hierarchy"),
  };
}

Account Account::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "parent-id") return {ParentId{}};
  if (name == "is-issuance") return {IsIssuance{}};
  if (name == "is-descendant-of") return {IsDescendantOf{take_parent(sub)}};
  if (name == "is-eq-or-descendant-of") return {IsEqOrDescendantOf{take_parent(sub)}};
  if (name == "is-leaf") return {IsLeaf{}};
  if (name == "depth") return {Depth{}};
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

Account Account::read_batch(const batch::Value& value, batch::Strictness strictness) {
  // chosen.index follows kBatchNames. The two parent questions are read as records first, and the
  // rest must carry no fields.
  auto chosen = batch::variant(value, kBatchNames);
  const std::string_view name = kBatchNames[chosen.index];
  switch (chosen.index) {
    case 2:
      return {IsDescendantOf{parent_of_record(chosen.value(), strictness, name)}};
    case 3:
      return {IsEqOrDescendantOf{parent_of_record(chosen.value(), strictness, name)}};
    default:
      break;
  }
  // A question without fields: its bare name, or the name holding null.
  if (chosen.content && !chosen.content->is_null()) batch::refuse_type(*chosen.content, "unit variant");
  switch (chosen.index) {
    case 0:
      return {ParentId{}};
    case 1:
      return {IsIssuance{}};
    case 4:
      return {IsLeaf{}};
    // Index 5, Depth, ends up here, since indices 2 and 3 have already returned above.
    default:
      return {Depth{}};
  }
}

AccountId Account::try_convert(std::string_view text) {
  // Fewer than kByteLen decoded bytes throw InvalidLen before any folding takes place.
  const auto bytes = sdk::types::hex_decode(text);
  if (bytes.size() < AccountId::kByteLen) throw sdk::types::AccountIdError(sdk::types::AccountIdError::Kind::InvalidLen);
  sdk::types::u128 raw = 0;
  // Bytes are folded big-endian: the first byte ends in the highest position. For example, bytes
  // 01 then 02 give (0<<8|1)=1, then (1<<8)|2 = 0x0102, so the last byte read becomes the low
  // byte.
  for (std::size_t i = 0; i < AccountId::kByteLen; ++i) raw = (raw << 8) | bytes[i];
  return AccountId::from_raw(raw);
}

Node Account::debug() const {
  return std::visit(Overloaded{
                        [](const ParentId&) { return Node::atom("ParentId"); },
                        [](const IsIssuance&) { return Node::atom("IsIssuance"); },
                        [](const IsDescendantOf& q) {
                          return Node::record("IsDescendantOf", {{"parent", Node::str(q.parent)}});
                        },
                        [](const IsEqOrDescendantOf& q) {
                          return Node::record("IsEqOrDescendantOf", {{"parent", Node::str(q.parent)}});
                        },
                        [](const IsLeaf&) { return Node::atom("IsLeaf"); },
                        [](const Depth&) { return Node::atom("Depth"); },
                    },
                    question);
}

void Account::run(std::string_view id_text) const {
  // The id text is converted on every run, so a bad or short hex string throws here before
  // anything is printed.
  const AccountId id = try_convert(id_text);
  // L, the low byte: twice the depth plus the leaf flag.
  const auto low_byte = static_cast<unsigned>(id.raw() & 0xFF);
  std::visit(Overloaded{
                 [&](const ParentId&) {
                   auto parent = id.parent_id();
                   // A root account has no parent, so the message goes to stderr and nothing is
                   // written to stdout.
                   if (!parent) {
                     std::fputs("account is root\n", stderr);
                     return;
                   }
                   print_line(parent->to_string());
                 },
                 [&](const IsIssuance&) { print_line(truth(id.is_issuance())); },
                 [&](const IsDescendantOf& q) { print_line(truth(id.is_descendant_of(try_convert(q.parent)))); },
                 [&](const IsEqOrDescendantOf& q) {
                   print_line(truth(id.is_eq_or_descendant_of(try_convert(q.parent))));
                 },
                 [&](const IsLeaf&) { print_line(truth(id.is_leaf())); },
                 [&](const Depth&) { print_line(std::to_string(low_byte)); },
             },
             question);
}

}  // namespace r42::cli::commands::show::account
