#include "log.hpp"

#include "r42/protos/log.hpp"

namespace r42::signing {

std::shared_ptr<spdlog::logger> target_logger(const std::string& target) { return log::target(target); }

void log_failure(std::string_view context, const protos::debug::Node& cause) {
  static const std::string kTarget = "r42_signing";
  target_logger(kTarget)->error("{}: {}", context, cause.compact());
}

}  // namespace r42::signing
