/*
 * Builds batch values and describes them in the words that the readers put after "invalid type:"
 * in refusals.
 */
#include "r42/cli/batch/value.hpp"

#include "r42/base/debug.hpp"

namespace r42::cli::batch {

// Non-negative input is stored as Unsigned, so it passes `unsigned_integer`; only negatives keep
// the Negative kind.
Value Value::integer(std::int64_t v, Mark mark) {
  if (v >= 0) return Value(static_cast<std::uint64_t>(v), mark);
  return Value(v, mark);
}

std::string Value::describe() const {
  switch (kind()) {
    case Kind::Null:
      return "unit value";
    case Kind::Bool:
      return as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(as_unsigned()) + "`";
    case Kind::Negative:
      return "integer `" + std::to_string(as_negative()) + "`";
    case Kind::Float:
      return "floating point `" + base::debug::format_real(as_float()) + "`";
    case Kind::Text:
      return "string " + base::debug::quote(as_text());
    case Kind::Seq:
      return "sequence";
    case Kind::Map:
      return "map";
  }
  // Reached only if `kind()` returns a value outside the listed enumerators.
  return {};
}

}  // namespace r42::cli::batch
