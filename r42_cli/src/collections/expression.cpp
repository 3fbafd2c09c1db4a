/*
 * Holds a map from collection name to guard expression text. The map is read either from a JSON
 * object on the command line or from a batch-file map, and it is turned into protocol messages, a
 * debug tree or an output map. In both inputs a repeated collection keeps its later value.
 */
#include "r42/cli/collections/expression.hpp"

#include <nlohmann/json.hpp>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/error.hpp"

namespace r42::cli::collections {

Expression Expression::from_str(std::string_view text) {
  nlohmann::json doc;
  try {
    // The parser keeps the later value of a repeated key.
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
  // Only an object is accepted, so "[1]" fails with a message naming the array type.
  if (!doc.is_object()) throw Error("invalid type: " + std::string(doc.type_name()) + ", expected a map");
  Expression out;
  for (auto& [key, value] : doc.items()) {
    // Every value must be a string, so {"accounts": 1} fails with a message naming the key
    // accounts.
    if (!value.is_string()) {
      throw Error("invalid type: " + std::string(value.type_name()) + " for key \"" + key + "\", expected a string");
    }
    out.entries[key] = value.get<std::string>();
  }
  return out;
}

Expression Expression::read_batch(const batch::Value& value) {
  if (!value.is_map()) batch::refuse_type(value, "a map");
  Expression out;
  for (const auto& [key, guard] : value.entries()) out.entries[batch::text(key)] = batch::text(guard);
  return out;
}

std::vector<r42::sdk::Expression> Expression::to_protos() const {
  std::vector<r42::sdk::Expression> out;
  out.reserve(entries.size());
  // One protocol Expression is made per entry, in the map's iteration order.
  for (const auto& [collection, guard] : entries) {
    auto& e = out.emplace_back();
    e.set_collection(collection);
    e.set_expression(guard);
  }
  return out;
}

base::debug::Node Expression::debug() const {
  using base::debug::Node;
  std::vector<std::pair<Node, Node>> items;
  for (const auto& [collection, guard] : entries) items.emplace_back(Node::str(collection), Node::str(guard));
  return Node::tuple("Expression", {Node::map(std::move(items))});
}

void Expression::write_to(sdk::output::Serializer& s) const {
  // Collection names become the output keys.
  sdk::output::write_map(s, [this](sdk::output::Fields& f) {
    for (const auto& [collection, guard] : entries) f.field(collection, guard);
  });
}

}  // namespace r42::cli::collections
