#pragma once

namespace zorafind {

// Runs the program for the command line argv[0..argc-1]: parses the options,
// searches every file the specifications name and writes the closing message.
// Returns the exit status: 0 found, 1 not found or usage or help, 2 a
// specification that matched no file, or nothing found after a file could
// not be read.
int run_zorafind(int argc, char** argv);

}  // namespace zorafind
