#pragma once
// A candidate filter for many patterns at once: the patterns are spread over
// eight buckets, and for each of the first `width` bytes of a window two
// 16-entry tables, indexed by the byte's low and high nibble, give the
// buckets whose patterns may hold that byte there. A window is a candidate
// for the buckets that pass at all `width` bytes; its patterns must then be
// compared in full. The scan tests the first two bytes of every window and
// the third only where those pass, so it is fastest when the first two of
// each pattern's bytes are rare together.

#include <cstdint>

namespace zorafind {

constexpr int NIBBLE_BUCKETS = 8;
constexpr int NIBBLE_MAX_WIDTH = 3;

struct nibble_tables {
    // Each row twice over, so that a 32-byte vector holds it in both halves.
    alignas(32) unsigned char low[NIBBLE_MAX_WIDTH][32] = {};
    alignas(32) unsigned char high[NIBBLE_MAX_WIDTH][32] = {};
    int width = 1;  // 1 to NIBBLE_MAX_WIDTH, at most the shortest pattern
    // Whether a byte of 128 or more passes anywhere.
    bool high_bytes = false;

    // Lets byte b pass at index i of a window for bucket.
    void allow(int i, unsigned char b, int bucket) {
        const auto bit = static_cast<unsigned char>(1u << bucket);
        low[i][b & 15] |= bit;
        low[i][16 + (b & 15)] |= bit;
        high[i][b >> 4] |= bit;
        high[i][16 + (b >> 4)] |= bit;
        high_bytes = high_bytes || b >= 128;
    }
};

// Candidates among 32 window starts: bit k of bits stands for the window at
// start + k, and buckets[k] holds the buckets it passes.
struct nibble_candidates {
    std::int64_t start = 0;
    std::uint32_t bits = 0;
    alignas(32) unsigned char buckets[32];
};

// The first 32 window starts from from on, up to last, that hold a
// candidate for one of the buckets in the bit set buckets; bits is 0 when
// there is none, and never names a window before
// from or after last (start itself may lie before from). Windows before
// start + 32 need not be looked at again. Reads buffer bytes only within
// [from, last + width - 1]. Requires a processor with AVX2.
void next_candidates_avx2(const nibble_tables& tables, const unsigned char* buffer,
                          std::int64_t from, std::int64_t last, unsigned buckets,
                          nibble_candidates& found);

}  // namespace zorafind
