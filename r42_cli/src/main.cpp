#include "r42/cli/app.hpp"
#include "r42/base/panic.hpp"

int main(int argc, char** argv) {
  r42::base::install_panic_handler();
  r42::cli::run(argc, argv);
}
