/*
 * Writes the signing library's warnings and failures to the "r42_signing" logger, fetched again
 * from base::log for every record.
 */
#include "log.hpp"

#include "r42/base/log.hpp"

namespace r42::signing {

std::shared_ptr<spdlog::logger> target_logger(const std::string& target) { return base::log::target(target); }

void log_warning(std::string_view context, std::string_view text) {
  // Being a function-local static, the target name is built once on first use instead of for every
  // record.
  static const std::string kTarget = "r42_signing";
  target_logger(kTarget)->warn("{}: {}", context, text);
}

void log_failure(std::string_view context, const base::debug::Node& cause) {
  static const std::string kTarget = "r42_signing";
  target_logger(kTarget)->error("{}: {}", context, cause.compact());
}

}  // namespace r42::signing
