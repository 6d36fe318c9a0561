#pragma once

#include <functional>

#include "output/output_port.h"
#include "run/file_pool.h"
#include "run/file_system.h"

namespace zorafind {

// What a run reaches outside itself: the files, the output device (standard
// streams, console, keys), the help screen and the facts of the terminal.
struct run_environment {
    file_system& files;
    output_device& device;
    // Shows the short help (0) or the extended one (1) and returns when it
    // has been seen.
    std::function<void(int extended)> show_help;
    int terminal_rows = 25;
    bool stdout_is_terminal = false;
    bool stderr_is_terminal = false;
    int terminal_columns = 80;
    // Standard output is a pipe or a socket: the program reading it owns the
    // terminal, so the run goes on as without one.
    bool stdout_is_pipe = false;
    // How many threads search the files: at 1 they are searched on the
    // calling thread.
    int search_threads = 1;
    // The output each thread may hold for files that wait for their turn,
    // and as much again for files it searched ahead of their turn.
    std::size_t output_budget = file_pool<int>::BUDGET;
    // The threads beyond the searching ones that may set up the pages of
    // mapped files at once, whose number a file searched alone takes from
    // (each file takes no more than MAP_HELPERS).
    int page_helpers = 3;
};

// The most threads that search files: more gain little on many small files
// and cost memory (a read area and an output budget each).
constexpr int MAX_SEARCH_THREADS = 16;
constexpr int RUN_THREADS_OVER_PROCESSORS = 4;

// Runs the program for the command line argv[0..argc-1]: parses the options,
// searches every file the file specifications name (the file specification
// "-" is standard input) and writes the closing message.
// Returns the exit status: 0 found, 1 not found or usage or help, 2 a
// specification that matched no file, or nothing found after a file could
// not be read. Every run starts afresh, so runs may follow each other in one
// process.
int run_zorafind(int argc, char** argv, run_environment& environment);

// run_zorafind on the system's files, standard streams and terminal,
// searching on as many threads as the processors the process may run on, up
// to MAX_SEARCH_THREADS, and as the limits of its address space and its
// descriptors leave room for; with the page helpers, its threads stay
// within the processors plus RUN_THREADS_OVER_PROCESSORS.
int run_zorafind(int argc, char** argv);

}  // namespace zorafind
