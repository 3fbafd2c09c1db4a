/*
 * Converts the directory's alias kinds between wire names, integer values and readable debug
 * names, and renders ledger and object-URL responses as pretty text through the reflective message
 * printer.
 */
#include "r42/protos/directory.hpp"

#include "directory/api.pb.h"
#include "r42/protos/message_debug.hpp"

namespace r42::protos::directory {

std::optional<AliasType> alias_type_from_str_name(std::string_view name) noexcept {
  if (name == "HANDLE") return AliasType::Handle;
  if (name == "EMAIL") return AliasType::Email;
  if (name == "PHONE") return AliasType::Phone;
  return std::nullopt;
}

std::optional<AliasType> alias_type_from_i32(std::int32_t value) noexcept {
  // Any value from zero up to Phone's own value is cast straight to the enum; anything below zero
  // or above it yields nullopt.
  if (value < 0 || value > static_cast<std::int32_t>(AliasType::Phone)) return std::nullopt;
  return static_cast<AliasType>(value);
}

std::string_view debug_name(AliasType type) noexcept {
  switch (type) {
    case AliasType::Handle: return "Handle";
    case AliasType::Email: return "Email";
    case AliasType::Phone: return "Phone";
  }
  return {};
}

std::string pretty(const r42::directory::Ledger& ledger) {
  return debug::message(ledger).pretty();
}

std::string pretty(const r42::directory::ObjectUrlResponse& response) {
  return debug::message(response).pretty();
}

}  // namespace r42::protos::directory
