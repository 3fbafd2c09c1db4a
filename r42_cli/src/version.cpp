// The version texts. The build supplies its commit, branch, build time and compiler.
#include "r42/cli/opts.hpp"

#ifndef R42_VERSION
// Each macro falls back to a fixed text only when the build leaves it undefined, so a
// build-supplied value always wins.
#define R42_VERSION "0.0.0"
#endif
#ifndef R42_GIT_COMMIT
#define R42_GIT_COMMIT "unknown"
#endif
#ifndef R42_GIT_COMMIT_DATE
#define R42_GIT_COMMIT_DATE "unknown"
#endif
#ifndef R42_GIT_BRANCH
#define R42_GIT_BRANCH "unknown"
#endif
#ifndef R42_BUILD_TIME
#define R42_BUILD_TIME "unknown"
#endif
#ifndef R42_COMPILER
#define R42_COMPILER "unknown"
#endif

namespace r42::cli {

// The macro is a string literal with static storage, so the returned view never dangles.
std::string_view version() { return R42_VERSION; }

const std::string& long_version() {
  // Built once, on the first call. The macros must expand to string literals, because the adjacent
  // literals are joined at compile time and only the first piece needs std::string.
  static const std::string text = std::string(R42_VERSION) + "\n" +
                                  "commit: " R42_GIT_COMMIT " (" R42_GIT_COMMIT_DATE
                                  ")\n"
                                  "build time: " R42_BUILD_TIME
                                  "\n"
                                  "branch: " R42_GIT_BRANCH
                                  "\n"
                                  "compiler: " R42_COMPILER "\n";
  return text;
}

}  // namespace r42::cli
