#pragma once
// Runs the plain reference scanner and the fast scanner on the same input and
// tells whether they print the same: the same calls to the sink, in the same
// order, with the same line text, offsets and search limits. With one
// pattern, where the blocks fall is not printed: the calls are compared by
// what they print (the line, its offset and the match's); so too where the
// fast scanner's source maps, whose sink gets a copy of each line instead of
// the block. When counting
// (and neither listing nor asking for the status alone), what a count
// prints is compared: whether anything matched, the number of calls, and
// each pattern's occurrences in file order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/search_file.h"

namespace zorafind {

struct scan_case {
    std::string data;
    std::vector<std::string> needles;  // one pattern each; an empty one never matches
    bool fold = false;
    std::size_t block = 16;            // at least 2
    bool counting = false;             // the reporter only counts
    scan_mode mode;                    // its counting is taken from counting
    std::size_t read_chunk = SIZE_MAX; // the fast scanner's reads deliver at most this
    std::size_t area_extra = 0;        // the fast scanner's read area: block + this
    int fail_errno = 0;                // reads fail with this once the data is used up
    bool rewindable = false;           // the fast scanner's source can start again
    bool mapped = false;               // the fast scanner's source maps (then no read fails)
    std::size_t shrinks_to = SIZE_MAX; // the mapping shrinks to this many bytes
    // When not empty, both scanners read a live source, a pipe written in
    // pieces of these sizes (memory_source::deliver_in_pieces); such a
    // source neither starts again nor maps, and its reads are not cut
    // into read_chunk.
    std::vector<std::size_t> live_pieces;
};

// Empty when both scanners agree, else the first difference and the case.
// The fast scanner searches the case three times in a row with one scanner
// over one pattern set, as the files of one run.
std::string scan_difference(const scan_case& c);
// The same with scanner, whose patterns must be c's needles compiled with
// c's fold, as a file after those it has searched already.
std::string scan_difference(const scan_case& c, pattern_scanner& scanner);

}  // namespace zorafind
