// The whole life of one r42 process: parse, start up, dispatch, report.
#pragma once

namespace r42::cli {

// Runs r42 with the process's arguments and returns the exit status.
int run(int argc, char** argv);

}  // namespace r42::cli
