// toml++'s implementation, compiled into the static programs in place of libtomlplusplus.so (the
// Debian package ships no archive); the rest of the code keeps using it as a compiled library.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
