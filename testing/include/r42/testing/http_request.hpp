// One request as an HTTP fake received it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace r42::testing {

struct HttpRequest {
  std::string method;
  // The request target exactly as sent: still percent-encoded, with any query.
  std::string path;
  // Header names and values as sent, ordered by name (without regard to case), not by arrival.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header `name` (compared without regard to case), if any.
  std::optional<std::string> header(std::string_view name) const;
  // How many times the header `name` was sent.
  std::size_t header_count(std::string_view name) const;
};

}  // namespace r42::testing
