/*
 * Checks how an output format is picked from text. Command-line names match whatever their letter
 * case, as the listed spellings show, but otherwise must match exactly. Batch-file reading accepts
 * only the capitalised variant names and the indices 0 to 3, and each failure gives a fixed
 * message.
 */
#include <gtest/gtest.h>

#include "r42/sdk/output/format.hpp"

namespace r42::sdk::output {
namespace {

TEST(OutputFormat, CommandLineNames) {
  const std::pair<std::string_view, Format> matches[] = {
      {"json", Format::Json}, {"JSON", Format::Json}, {"jSoN", Format::Json},
      {"yaml", Format::Yaml}, {"Raw", Format::Raw},   {"CSV", Format::Csv},
  };
  for (auto [text, format] : matches) {
    auto parsed = format_from_str(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, format) << text;
  }
  // Padded, shortened, lengthened or differently spelled names all fail with the same error text;
  // none of them is treated as a near match.
  for (std::string_view text : {"", " json", "json ", "yml", "jsonl", "\xc3\x89SON", "cs"}) {
    auto parsed = format_from_str(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "no match");
  }
  EXPECT_EQ(to_string(Format::Raw), "raw");
  EXPECT_EQ(debug_name(Format::Csv), "Csv");
}

TEST(OutputFormat, BatchFileReading) {
  EXPECT_EQ(format_from_variant_name("Json"), Format::Json);
  EXPECT_EQ(format_from_variant_name("Csv"), Format::Csv);
  EXPECT_EQ(format_from_variant_index(0), Format::Json);
  EXPECT_EQ(format_from_variant_index(3), Format::Csv);
  // Variant names are case-sensitive here, unlike command-line names, and the error lists every
  // accepted spelling in index order.
  EXPECT_EQ(format_from_variant_name("json").error(), "unknown variant `json`, expected one of `Json`, `Yaml`, `Raw`, `Csv`");
  EXPECT_EQ(format_from_variant_index(4).error(), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(format_invalid_type("boolean `true`"), "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(format_content_error("Json"), "invalid type: newtype variant, expected unit variant");
  EXPECT_EQ(format_content_error("Xml"), "unknown variant `Xml`, expected one of `Json`, `Yaml`, `Raw`, `Csv`");
}

}  // namespace
}  // namespace r42::sdk::output
