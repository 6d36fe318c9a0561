#pragma once
// A large file searched alone on several threads: its mapping cut into
// chunks (scan/chunked_search.h), each chunk's output recorded on the
// thread that searches it by a reporter of its own, and written out
// through the run's port on the calling thread in chunk order, so that
// the port sees the events one reporter makes on one thread: standard
// output, messages, the lines counted for the pager, and one header.

#include <optional>

#include "output/output_port.h"
#include "output/reporter.h"
#include "output/run_options.h"
#include "pattern/pattern_set.h"
#include "scan/byte_source.h"
#include "scan/search_file.h"

namespace zorafind {

struct chunked_file {
    scan_outcome outcome;   // as search_file's over the whole file
    run_counters counters;  // of the whole file, reporter's own taken
};

// Searches source on threads (at least two) as search_file(scanner, source,
// reporter, mode, SEARCH_BUF_SIZE, ...) would on one, when
// it maps as a large file; else returns nothing, having
// read nothing. reporter has the file started and writes through port,
// which only the calling thread touches. Threads beyond the calling one:
// threads, which set up their chunks' pages themselves. Should the search
// of a chunk run out of memory, the process ends as end_out_of_memory ends
// it, once the chunks before that one are written out.
std::optional<chunked_file> search_in_chunks_if_large(byte_source& source, const pattern_set& patterns,
                                                      const run_options& options, scan_mode mode,
                                                      match_reporter& reporter, output_port& port,
                                                      bool stdout_is_terminal, int threads);

}  // namespace zorafind
