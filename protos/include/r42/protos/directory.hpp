// Helpers on the directory messages: the alias type as the client knows it, and the printed
// forms of ledgers and object URLs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Callers include "directory/api.pb.h" for the messages themselves.
namespace r42::directory {
class Ledger;
class ObjectUrlResponse;
}  // namespace r42::directory

namespace r42::protos::directory {

// The kinds of alias handle; the wire carries any 32-bit number, the client knows these three.
enum class AliasType : std::int32_t { Handle = 0, Email = 1, Phone = 2 };

// The type whose protocol name is exactly `name` ("HANDLE", "EMAIL", "PHONE"); case-sensitive,
// no value for anything else.
std::optional<AliasType> alias_type_from_str_name(std::string_view name) noexcept;

// The named type of a wire number; no value for numbers without a name.
std::optional<AliasType> alias_type_from_i32(std::int32_t value) noexcept;

// The debug form: "Handle", "Email" or "Phone".
std::string_view debug_name(AliasType type) noexcept;

// The multi-line debug forms that the command line prints (without the final line feed):
//   Ledger {
//       operator: "...",
//       url: "...",
//   }
std::string pretty(const r42::directory::Ledger& ledger);
std::string pretty(const r42::directory::ObjectUrlResponse& response);

}  // namespace r42::protos::directory
