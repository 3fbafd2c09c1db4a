// The guard expressions of a role binding: the collection a guard applies to, and its text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "r42/cli/batch/value.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"
#include "sdk/rbac.pb.h"

namespace r42::cli::collections {

// One guard per collection. The entries are kept ordered by collection name, so that the
// documents built from them and their printed forms are the same on every run.
struct Expression {
  std::map<std::string, std::string, std::less<>> entries;

  // One JSON object whose values are all strings, with white space around it allowed; a
  // collection named twice keeps its later guard. Throws Error with the JSON reader's message.
  static Expression from_str(std::string_view text);
  // A batch-file value: a map of texts to texts; anything else is refused.
  static Expression read_batch(const batch::Value& value);

  // One protocol expression per entry, in collection order.
  std::vector<r42::sdk::Expression> to_protos() const;

  // Expression({"roles": "x", "accounts": "y"})
  base::debug::Node debug() const;
  // Printed as a map from collection to guard.
  void write_to(sdk::output::Serializer& s) const;

  friend bool operator==(const Expression&, const Expression&) = default;
};

}  // namespace r42::cli::collections
