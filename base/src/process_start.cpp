#include "r42/base/process_start.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace r42::base {

namespace {

// One bit per standard descriptor that was closed. Constant-initialised, so that it can be set
// before any static initialiser has run.
constinit std::atomic<unsigned> g_closed{0};

}  // namespace

void claim_standard_descriptors() noexcept {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free number is `fd`: the ones below it are open by now. Without /dev/null the
    // root folder holds the place: reads and writes on it fail instead of reaching anything.
    int placeholder = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (placeholder < 0) placeholder = ::open("/", O_RDONLY | O_DIRECTORY);
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
  g_closed.store(closed);
}

bool standard_descriptor_was_closed(int fd) noexcept {
  return fd >= 0 && fd <= 2 && (g_closed.load() & (1u << fd)) != 0;
}

void forbid_core_dumps() noexcept {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace r42::base
