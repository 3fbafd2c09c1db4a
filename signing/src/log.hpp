// Log records of the signing library: level error, target "r42_signing".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "r42/protos/debug.hpp"

namespace r42::signing {

// The logger of a target (r42::log::target): nothing is printed until the program installs
// its log output.
std::shared_ptr<spdlog::logger> target_logger(const std::string& target);

// "<context>: <diagnostic form of the cause>" at level error under "r42_signing".
void log_failure(std::string_view context, const protos::debug::Node& cause);

}  // namespace r42::signing
