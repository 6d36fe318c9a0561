#pragma once
// How the fast search step looks for one pattern, decided once when the
// pattern is compiled: two of its bytes to scan for (the rarest in typical
// files, so that few windows need a full compare), or, for long patterns, the
// Boyer-Moore step with the pattern's own tables.

#include <cstdint>

namespace zorafind {

struct search_plan {
    // Long patterns: the table-driven step skips more than a scan can test.
    bool use_tables = false;
    // Pattern indexes of the two bytes scanned for; equal for a one-byte
    // pattern. A window starting at s is a candidate when, at both offsets,
    // (text byte | mask) == byte; the mask is 0x20 for a letter under case
    // folding (so both cases pass) and 0 otherwise.
    std::int32_t offset1 = 0;
    std::int32_t offset2 = 0;
    unsigned char byte1 = 0;
    unsigned char byte2 = 0;
    unsigned char mask1 = 0;
    unsigned char mask2 = 0;
};

}  // namespace zorafind
