// Prints a fixture item to standard output the way the commands print results, so that tests can
// watch the process from outside (for example with standard output a closed pipe).
//
//   r42_print_fixture <json|yaml|raw|csv> <small|large>
//
// A failed print is reported on standard error as "Error: " and the message, with status 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "r42/sdk/output/print.hpp"

namespace {

struct Row {
  static constexpr std::string_view record_name = "Row";
  std::uint64_t id = 0;
  std::string name;
  bool active = false;

  void describe(r42::sdk::output::Fields& f) const {
    f.field("id", id);
    f.field("name", name);
    f.field("active", active);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace r42::sdk::output;
  if (argc != 3) {
    std::fputs("usage: r42_print_fixture <json|yaml|raw|csv> <small|large>\n", stderr);
    return 2;
  }
  auto format = format_from_str(argv[1]);
  if (!format) {
    std::fprintf(stderr, "Error: %s\n", format.error().c_str());
    return 2;
  }
  try {
    if (std::strcmp(argv[2], "small") == 0) {
      PrettyPrint::print(Row{1, "one", true}, *format);
    } else {
      // Far more than a pipe holds, so that the writer meets the closed pipe while it writes.
      std::vector<Row> rows;
      for (std::uint64_t i = 0; i < 50000; ++i) rows.push_back({i, "row number " + std::to_string(i), i % 2 == 0});
      PrettyPrint::print(rows, *format);
    }
  } catch (const PrintError& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
