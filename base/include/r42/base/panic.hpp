// The stop for a broken internal invariant: the message on standard error, exit status 101.
#pragma once

#include <string_view>

namespace r42::base {

[[noreturn]] void panic(std::string_view message);

// Makes every uncaught exception end the process through panic() with its text.
void install_panic_handler();

}  // namespace r42::base
