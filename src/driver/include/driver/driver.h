// The command driver: parses the command line, runs the update and finishes.
#pragma once

#include "base/error_code.h"

namespace tolva {

// Runs the whole program on the command line. It never returns: the
// finishing step or the error exit ends the process.
[[noreturn]] void run_program(int argc, char** argv);

// The one exit on a failure: prints "zip error: <message> (<context>)",
// clears the coders, removes the temporary file, releases everything and ends
// the process with the code as its status. A null context prints "(null)".
[[noreturn]] void error_exit(ErrorCode code, const char* context);

}  // namespace tolva
