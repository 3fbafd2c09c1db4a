/*
 * Converts between the Format enum and its texts. The lower-case names in text_names serve user
 * input and display, and format_variant_names serves lookup by variant name or index. Both tables
 * are indexed by the enum's value, so their order has to follow the enum. Each parser returns a
 * tl::expected whose error text is ready to show.
 */
#include "r42/sdk/output/format.hpp"

namespace r42::sdk::output {

namespace {

constexpr std::array<std::string_view, 4> text_names = {"json", "yaml", "raw", "csv"};

// Builds the refusal for a name outside format_variant_names, listing every known name in
// backticks separated by commas.
std::string unknown_variant(std::string_view name) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < format_variant_names.size(); ++i) {
    if (i) text += ", ";
    text += '`';
    text += format_variant_names[i];
    text += '`';
  }
  return text;
}

}  // namespace

std::string_view to_string(Format format) { return text_names[static_cast<std::size_t>(format)]; }

std::string_view debug_name(Format format) { return format_variant_names[static_cast<std::size_t>(format)]; }

tl::expected<Format, std::string> format_from_str(std::string_view text) {
  // Only ASCII letters can lower-case into one of the names, so ASCII lower-casing decides
  // exactly as full Unicode lower-casing would.
  if (text.size() <= 4) {
    // Texts longer than four characters are rejected without folding, since no entry in text_names
    // is longer. For example, "YAML" folds to "yaml" and returns index 1, while an empty text
    // matches nothing and gets "no match".
    char lower[4];
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view folded(lower, text.size());
    for (std::size_t i = 0; i < text_names.size(); ++i) {
      if (folded == text_names[i]) return static_cast<Format>(i);
    }
  }
  return tl::unexpected(std::string("no match"));
}

tl::expected<Format, std::string> format_from_variant_name(std::string_view name) {
  for (std::size_t i = 0; i < format_variant_names.size(); ++i) {
    if (name == format_variant_names[i]) return static_cast<Format>(i);
  }
  return tl::unexpected(unknown_variant(name));
}

tl::expected<Format, std::string> format_from_variant_index(std::uint64_t index) {
  if (index < format_variant_names.size()) return static_cast<Format>(index);
  return tl::unexpected("invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < 4");
}

std::string format_invalid_type(std::string_view found) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(format_expectation);
}

std::string format_content_error(std::string_view name) {
  auto known = format_from_variant_name(name);
  if (!known) return known.error();
  return "invalid type: newtype variant, expected unit variant";
}

}  // namespace r42::sdk::output
