#pragma once
// The matches of one large file counted on several threads at once: its
// bytes are cut at line starts into chunks, each chunk is searched as a
// file of its own, and the counts are added in chunk order. No occurrence
// spans a line end and a pattern's matches are its leftmost chain whatever
// the blocks, so a count is a sum over lines, and this is what one
// search_file counts (docs/design.md, "One file on many threads").

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pattern/bm_pattern.h"

namespace zorafind {

struct chunked_count {
    std::int64_t matches = 0;  // as many as a counting sink is handed
    bool found = false;        // some pattern matched
};

// Counts the matches of patterns in bytes as search_file does when its sink
// only counts, with blocks of block_size bytes (at least two). The bytes are
// cut into at most chunks chunks, each starting at a line start, searched on
// threads threads (the calling one among them; both at least 1). patterns are
// only read: each thread searches a copy. bytes must not change until it
// returns.
chunked_count count_in_chunks(const std::vector<bm_pattern>& patterns, std::span<const unsigned char> bytes,
                              int chunks, int threads, std::size_t block_size);

}  // namespace zorafind
