#include "log.hpp"

#include <mutex>

namespace r42::signing {

std::shared_ptr<spdlog::logger> target_logger(const std::string& target) {
  if (auto logger = spdlog::get(target)) return logger;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto logger = spdlog::get(target)) return logger;
  auto logger = std::make_shared<spdlog::logger>(target);
  spdlog::initialize_logger(logger);
  return logger;
}

void log_failure(std::string_view context, const protos::debug::Node& cause) {
  static const std::string kTarget = "r42_signing";
  target_logger(kTarget)->error("{}: {}", context, cause.compact());
}

}  // namespace r42::signing
