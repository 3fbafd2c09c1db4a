// Roles as the command line types and prints them: the verbs of a rule, one rule given as a
// small command line of its own (`-c roles -v Read`), and the printed form of a stored role
// (ids as the operator types them, the owner as base64 text, verbs by name, empty fields left
// out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/collections/pretty_id.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/role.hpp"
#include "r42/sdk/types/uuid.hpp"
#include "sdk/rbac.pb.h"

namespace r42::cli::collections::roles {

// One permission of a rule, numbered as the ledger stores it.
enum class Verb : std::uint8_t { Read, Create, Update, Delete, Transact, Initiate, Commit };

// "Read" … "Commit": the debug form and the printed text.
std::string_view verb_name(Verb verb);
// One of the seven names exactly, case included; Error "no match" otherwise.
Verb verb_from_str(std::string_view text);
// A batch-file verb: its name, or a one-entry map from the name or its number 0 to 6 to null.
Verb read_verb_batch(const batch::Value& value);

// One rule as the operator gives it.
struct RuleArgs {
  std::optional<std::vector<sdk::types::Uuid>> instances;
  std::optional<std::vector<sdk::types::Uuid>> excluded_instances;
  std::string collection;
  std::vector<Verb> verbs;  // in the order given, repeats kept

  // The value of one `--rule` option: the text is split at white space without quoting, its
  // first word stands for the program name, and the rest is read against the options
  // -i/--instances, -x/--excluded-instances, -c/--collection (required) and -v/--verbs. Throws
  // Error with the nested command line's message for anything it does not accept, a help
  // request included; nothing is printed.
  static RuleArgs from_str(std::string_view text);
  // A batch-file rule: a map (or a list of four) of `instances`, `excluded_instances` (lists of
  // UUID texts, may be left out), `collection` and `verbs` (both required).
  static RuleArgs read_batch(const batch::Value& value, batch::Strictness strictness);

  // The protocol rule: each instance as a bytes value of its 16 bytes, each verb by number.
  r42::sdk::Rule to_rbac_rule() const;

  // RuleArgs { instances: None, excluded_instances: Some([…]), collection: "roles", verbs: [Read] }
  base::debug::Node debug() const;

  friend bool operator==(const RuleArgs&, const RuleArgs&) = default;
};

// The nested command line of one option value: the value split at space, tab, line feed, form
// feed and carriage return (no quoting), its first word in the program name's place, parsed
// against `root`. Throws Error with the nested parser's message for anything but a plain parse,
// a help or version request included; nothing is printed.
cmdline::Matches parse_nested(const cmdline::Command& root, std::string_view text);

// One rule of a role. Each field is left out when empty.
struct Rule {
  static constexpr std::string_view record_name = "Rule";

  std::string collection;
  std::vector<r42::sdk::Value> instance_keys;  // as stored
  std::vector<r42::sdk::Value> excluded_instance_keys;
  std::vector<std::string> verbs;  // "Read" … "Commit"

  // Throws Error "Failed to convert verb: " with "Unknown verb: <n>" for a verb number the
  // command line does not know.
  static Rule try_from(r42::sdk::Rule rule);

  void describe(sdk::output::Fields& f) const;
};

struct Role {
  static constexpr std::string_view record_name = "Role";

  PrettyId id;              // always written: a hyphenated UUID for 16 bytes, else hex
  std::string owner;        // base64; left out when empty
  std::string name;         // left out when empty
  std::vector<Rule> rules;  // left out when empty

  // The first rule that does not convert fails the whole role.
  static Role try_from(r42::sdk::Role role);
  static Role try_from(sdk::types::Role role);

  void describe(sdk::output::Fields& f) const;
};

}  // namespace r42::cli::collections::roles
