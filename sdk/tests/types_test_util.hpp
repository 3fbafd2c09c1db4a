// Shared helpers of the record-view tests: protocol bytes from hex, the outcome of a conversion,
// and the printed forms of a value in the four output formats.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "output_test_value.hpp"
#include "r42/sdk/types/conversion_error.hpp"
#include "r42/sdk/types/hex.hpp"

namespace r42::sdk::types::testing {

// Protocol bytes written as hex.
inline std::string bytes_of(std::string_view hex) {
  auto v = hex_decode(hex);
  return std::string(v.begin(), v.end());
}

// Valid account ids: [1, 2], [1, 2, 3; 4], [7; 9].
inline constexpr std::string_view kIssuance = "01800002000000000000000000000002";
inline constexpr std::string_view kLeaf = "01800002800003000000000400000005";
inline constexpr std::string_view kRootLeaf = "07000000000900000000000000000001";
// Not account ids: 15 bytes; a low byte of 8; depth 1 without its level marker.
inline constexpr std::string_view kShort = "018000020000000000000000000000";
inline constexpr std::string_view kBadDepth = "01000000000000000000000000000008";
inline constexpr std::string_view kBadMarker = "01000002000000000000000000000002";

// "ok", or the debug form of the ConversionError that `convert` threw.
template <typename F>
std::string outcome(F&& convert) {
  try {
    convert();
    return "ok";
  } catch (const ConversionError& e) {
    return e.debug().compact();
  }
}

// The expected prints of one value: the output (with the final line end), or "error: " and the
// print's error.
struct Forms {
  std::string json, yaml, raw, csv;
};

template <typename T>
void expect_forms(const T& item, const Forms& forms) {
  using output::Format;
  const std::pair<Format, const std::string*> cases[] = {
      {Format::Json, &forms.json}, {Format::Yaml, &forms.yaml}, {Format::Raw, &forms.raw}, {Format::Csv, &forms.csv}};
  for (auto [format, expected] : cases) {
    if (expected->empty()) continue;
    auto printed = output::testing::print_to_string(item, format);
    if (expected->starts_with("error: ")) {
      EXPECT_EQ("error: " + printed.error, *expected) << output::to_string(format);
    } else {
      EXPECT_EQ(printed.error, "") << output::to_string(format);
      EXPECT_EQ(printed.out, *expected) << output::to_string(format);
    }
  }
}

}  // namespace r42::sdk::types::testing
