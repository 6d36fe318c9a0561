#pragma once
// One large file searched on several threads at once, in the cases where
// the way the blocks fall cannot change what is reported: a count, the
// first match alone (status_only, list_only), or one pattern's lines while
// every line is short enough. The bytes are cut at line starts into chunks; each chunk is
// searched as a file of its own, its matches go to a sink of its own, and
// the chunks are handed over in order on the calling thread. Why that
// reports what one search_file reports: docs/design.md, "One file on many
// threads".

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pattern/bm_pattern.h"
#include "scan/match_sink.h"
#include "scan/search_file.h"

namespace zorafind {

// Where the matches of each chunk go.
class chunk_sinks {
public:
    virtual ~chunk_sinks() = default;
    // The sink for chunk's matches, with file offsets as bases. Called on the
    // thread that searches chunk, which alone uses the sink until the chunk
    // is done; sinks of different chunks are used on different threads.
    virtual match_sink& sink_for(std::size_t chunk) = 0;
    // Every match of chunk, and of each chunk before it, was handed to its
    // sink. Called on the calling thread of search_in_chunks, in chunk order.
    virtual void chunk_done(std::size_t chunk) = 0;
};

struct chunk_plan {
    int chunks = 1;               // at most this many chunks
    int threads = 1;              // searching threads; the calling thread only hands over
    int ahead = 2;                // chunks searched ahead of the next one to hand over, per thread
    std::size_t block_size = 0;   // as search_file's; at least two
};

struct chunked_outcome {
    bool found = false;           // some chunk handed over matched
    std::size_t handed = 0;       // chunks handed over, from the first
    // One pattern's lines: the search stopped before the first chunk that
    // holds a line too long for its lines to come out in file order (where
    // search_file goes on with exact stops from the start of the file; the
    // matches handed over are the first of that search's).
    bool line_too_long = false;
};

// Searches bytes in chunks as search_file searches it in mode with blocks of
// plan.block_size bytes, and hands each chunk's matches to sinks.sink_for
// (chunk), with the bases of the whole file. Requires mode.counting,
// status_only or list_only, or exactly one pattern. Under status_only or
// list_only, no chunk after the first that matched is handed over. patterns
// are only read (each thread searches a copy); bytes must not change until
// it returns. At most plan.threads × plan.ahead chunks are searched and not
// yet handed over at any time.
chunked_outcome search_in_chunks(const std::vector<bm_pattern>& patterns, std::span<const unsigned char> bytes,
                                 scan_mode mode, const chunk_plan& plan, chunk_sinks& sinks);

struct chunked_count {
    std::int64_t matches = 0;  // as many as a counting sink is handed
    bool found = false;        // some pattern matched
};

// The matches of patterns in bytes counted with search_in_chunks, as
// search_file counts them with a sink that only counts.
chunked_count count_in_chunks(const std::vector<bm_pattern>& patterns, std::span<const unsigned char> bytes,
                              const chunk_plan& plan);

}  // namespace zorafind
