// The output format chosen on the command line or in a batch file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace r42::sdk::output {

enum class Format : std::uint8_t { Json, Yaml, Raw, Csv };

// The text name: "json", "yaml", "raw", "csv".
std::string_view to_string(Format format);

// The debug name: "Json", "Yaml", "Raw", "Csv".
std::string_view debug_name(Format format);

// Command-line reading: the four text names in any letter case, nothing around them. Any other
// text is the error "no match".
tl::expected<Format, std::string> format_from_str(std::string_view text);

// Batch-file reading. A format is named there by its variant name exactly ("Json", "Yaml", "Raw",
// "Csv") or by its index 0 to 3, and carries no content. The batch-file reader calls the
// function that fits what it found and reports the returned text as the entry's error.
inline constexpr std::array<std::string_view, 4> format_variant_names = {"Json", "Yaml", "Raw", "Csv"};
inline constexpr std::string_view format_expectation = "variant identifier";

tl::expected<Format, std::string> format_from_variant_name(std::string_view name);
tl::expected<Format, std::string> format_from_variant_index(std::uint64_t index);
// Anything else where a format is expected: `found` describes it ("boolean `true`", "sequence",
// "map", "integer `-1`", "unit value"...).
std::string format_invalid_type(std::string_view found);
// A variant name given with content: unknown names fail as in `format_from_variant_name`, known
// ones because a format variant holds nothing.
std::string format_content_error(std::string_view name);

}  // namespace r42::sdk::output
