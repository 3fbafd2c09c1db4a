#include <stdlib.h>

#include "r42/base/panic.hpp"
#include "r42/base/process_start.hpp"
#include "r42/cli/app.hpp"

namespace {

// Before any initialiser of the program or of its libraries: a library that opens a descriptor
// while it sets itself up must not get the number of a closed standard stream, and a crash at
// any moment must not leave a secret in a core file.
void start_process(int, char**, char**) {
  r42::base::claim_standard_descriptors();
  r42::base::forbid_core_dumps();
}

// The entries of .preinit_array run before the initialisers of the program and of every shared
// library it loads.
[[gnu::section(".preinit_array"), gnu::used]] void (*const kStartProcess)(int, char**, char**) = start_process;

}  // namespace

int main(int argc, char** argv) {
  r42::base::install_panic_handler();
  // Servers are checked against the roots that r42's own trust settings name. gRPC's roots
  // variable would take their place in the one store of roots that gRPC parses once and shares
  // between connections, and the ledger client would then hand gRPC its roots anew for every
  // connection: dropped while the process is still one thread.
  ::unsetenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH");
  r42::cli::run(argc, argv);
}
