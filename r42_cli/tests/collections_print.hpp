// A record printed as `PrettyPrint::print` would, into memory, for the tests of the command
// line's record forms.
#pragma once

#include <string>

#include "r42/sdk/output/print.hpp"

namespace r42::cli::testing {

// The printed text with its final line end, or "error: " and the printing error.
template <typename T>
std::string printed(const T& item, sdk::output::Format format) {
  sdk::output::StringSink sink;
  try {
    sdk::output::write_item(sink, format, [&item](sdk::output::Serializer& s) { sdk::output::write(s, item); });
  } catch (const sdk::output::PrintError& e) {
    return std::string("error: ") + e.what();
  }
  return sink.text + "\n";
}

}  // namespace r42::cli::testing
