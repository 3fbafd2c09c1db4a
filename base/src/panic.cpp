/*
 * Writes a message line to standard error and exits with status 101; the terminate handler sends
 * uncaught exceptions the same way.
 */
#include "r42/base/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace r42::base {

void panic(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors, so nothing runs after the message is
  // written.
  std::_Exit(101);
}

void install_panic_handler() {
  std::set_terminate([] {
    std::string text = "terminated without an error";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        text = ex.what();
      } catch (...) {
        text = "unknown exception";
      }
    }
    panic(text);
  });
}

}  // namespace r42::base
