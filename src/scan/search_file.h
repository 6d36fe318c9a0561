#pragma once
// The block scanner: searches one file for all patterns, block by block.

#include <cstdint>
#include <span>
#include <vector>

#include "pattern/bm_pattern.h"
#include "pattern/pattern_set.h"
#include "scan/byte_source.h"
#include "scan/match_sink.h"
#include "scan/occurrence_oracle.h"

namespace zorafind {

class stop_forecast;

// The most threads that set up the pages of one mapped file.
constexpr int MAP_HELPERS = 3;

struct scan_mode {
    bool status_only = false;  // stop at the first match, report nothing
    bool list_only = false;    // report the first match, then stop
    // The sink only counts and leaves resume_pos after the match; else it
    // prints the match's line and moves resume_pos to the next line.
    bool counting = false;
    // At most this many threads set up the pages of a mapped file; 0 where
    // the file is searched among others that keep the processors busy.
    int map_helpers = MAP_HELPERS;
    // Where the patterns occur, where known ahead: each search it can answer
    // is answered from it as the search of the bytes would answer (patterns
    // of TABLE_SEARCH_MIN_LENGTH bytes or more are always searched). Null:
    // the bytes are searched.
    occurrence_oracle* known_occurrences = nullptr;
    // Where failed searches leave their patterns' lines at block ends,
    // forecast ahead for a mapped source searched with exact stops: taken
    // where it holds (take_stop_line), so the same is reported. Null: each
    // is worked out here.
    stop_forecast* forecast_stops = nullptr;
};

struct scan_outcome {
    bool found = false;   // some pattern matched
    int read_error = 0;   // errno of the read that ended the scan early, or 0
};

// Reads source to its end (or to the first match under status_only or
// list_only), with scanner's cursors reset first, in blocks of buffer.size() bytes, searching each block up to
// its last newline so that lines are searched whole, and hands each match to
// sink in the order: passes over the patterns in slot order, each pass
// giving every pattern at most one match, until a pass finds nothing.
// buffer must hold at least two bytes. What sink is handed is that of
// these blocks, though the blocks themselves may differ where that cannot
// show: a count, or one pattern's lines while every line is short (then a
// source that can start again may be read twice, see below). From a live
// source a block is the bytes kept and what reads returned until it held
// a newline (or was full, or the input ended); each is searched before the
// next read, and what sink holds is flushed before a read that may wait.
scan_outcome search_file(pattern_scanner& scanner, byte_source& source,
                         match_sink& sink, scan_mode mode, std::span<unsigned char> buffer);

// The same search, but the file is read in pieces as large as area allows
// and each block is a window of block_size bytes into it, so that a read and
// a copy are not paid per block. block_size must be at least two; area must
// hold at least block_size bytes and is best read_area_size(block_size)
// bytes long. One pattern's lines are searched first without exact stops
// when source can start again (rewind), and at the first line too long for
// that from the start again, passing over the matches handed on already.
scan_outcome search_file(pattern_scanner& scanner, byte_source& source,
                         match_sink& sink, scan_mode mode, std::size_t block_size,
                         std::span<unsigned char> area);

// Where the blocks fall changes no count, and neither the lines one pattern
// prints while every line is short enough: then failed searches skip
// working out exactly where they stop, and search_file looks at up to this
// many bytes at a time (no more than a quarter of its read area), however
// small block_size is; patterns longer than block_size still never match.
constexpr std::size_t LARGEST_WINDOW_SIZE = 128 * 1024;

// A source that expects to deliver at least this many bytes is mapped, if
// it can be, and searched where it lies, with up to scan_mode::map_helpers
// threads setting up its pages (only where the process may run on more than one
// processor); the read area is then not used.
constexpr std::int64_t MAP_MIN_SIZE = 4 * 1024 * 1024;

// Bytes of a read area that lets search_file read READ_PIECE_SIZE bytes at a
// time into page-aligned memory, after at most one block kept from before.
constexpr std::size_t READ_PIECE_SIZE = 512 * 1024;
constexpr std::size_t MEMORY_PAGE_SIZE = 4096;
constexpr std::size_t read_area_size(std::size_t block_size) {
    return block_size + MEMORY_PAGE_SIZE + READ_PIECE_SIZE;
}

// Moves the bytes from the start of the line in which the earliest pattern
// resumes (or from that resume position itself when no newline precedes it)
// up to last to the front of buffer, and shifts every resume_pos with them.
// Returns the number of bytes kept. Empty patterns and patterns longer than
// the buffer, which can never match in it, do not hold bytes back.
std::int64_t carry_partial_line(std::vector<bm_pattern>& patterns,
                                std::span<unsigned char> buffer, std::int64_t last);

}  // namespace zorafind
