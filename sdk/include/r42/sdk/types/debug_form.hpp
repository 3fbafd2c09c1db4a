// The debug form of a printable value, built from the same field list that the output formats
// read: records as `Name { field: value, ... }`, lists, `None` and `Some(...)`, variants by name,
// texts quoted, byte strings as lists of numbers. Values with a text form of their own (account
// ids, document ids, keys) show that text.
#pragma once

#include <functional>

#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"

namespace r42::sdk::types {

base::debug::Node debug_form_of(const std::function<void(output::Serializer&)>& value);

template <typename T>
base::debug::Node debug_form(const T& value) {
  return debug_form_of([&value](output::Serializer& s) { output::write(s, value); });
}

}  // namespace r42::sdk::types
