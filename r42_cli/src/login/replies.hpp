// Reading the JSON replies of the log-in servers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "r42/cli/error.hpp"
#include "r42/cli/login/client.hpp"

namespace r42::cli::login {

// The body parsed as JSON; Error with the parser's reason otherwise (which quotes the bytes it
// stopped at, so it is shown as peer text).
inline nlohmann::json parse_body(const std::string& body, const Secrets& secrets) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw Error(shown(e.what(), secrets));
  }
}

// The member `name` of an object; null for any other value and for a missing member.
inline const nlohmann::json* member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// A JSON integer that is not negative (the parser keeps every such number unsigned).
inline std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// The member `name` when it is a JSON string.
inline const std::string* string_member(const nlohmann::json& value, const char* name) {
  const auto* m = member(value, name);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace r42::cli::login
