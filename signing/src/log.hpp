// Log records of the signing library under the target "r42_signing".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "r42/base/debug.hpp"

namespace r42::signing {

// The logger of a target (r42::base::log::target): nothing is printed until the program installs
// its log output.
std::shared_ptr<spdlog::logger> target_logger(const std::string& target);

// "<context>: <diagnostic form of the cause>" at level error under "r42_signing".
void log_failure(std::string_view context, const base::debug::Node& cause);

// "<context>: <text>" at level warn under "r42_signing".
void log_warning(std::string_view context, std::string_view text);

}  // namespace r42::signing
