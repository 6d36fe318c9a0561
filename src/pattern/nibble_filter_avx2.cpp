#include <immintrin.h>

#include "pattern/nibble_filter.h"

namespace zorafind {
namespace {

// The buckets a window at p passes. Kept here, not in the header, so that no
// copy of it compiled for AVX2 is shared with other files.
unsigned buckets_at(const nibble_tables& t, const unsigned char* p) {
    unsigned passed = 0xff;
    for (int i = 0; i < t.width; ++i) passed &= t.low[i][p[i] & 15] & t.high[i][p[i] >> 4];
    return passed;
}

template <int WIDTH>
struct nibble_test {
    __m256i low[WIDTH];
    __m256i high[WIDTH];

    explicit nibble_test(const nibble_tables& t) {
        for (int i = 0; i < WIDTH; ++i) {
            low[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.low[i])));
            high[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.high[i])));
        }
    }

    // Per window start p .. p + 31: the buckets it passes.
    __m256i at(const unsigned char* p) const {
        const __m256i nibble = _mm256_set1_epi8(0x0f);
        __m256i passed = _mm256_set1_epi8(-1);
        for (int i = 0; i < WIDTH; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            const __m256i lo = _mm256_and_si256(v, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            passed = _mm256_and_si256(passed, _mm256_and_si256(_mm256_shuffle_epi8(low[i], lo),
                                                               _mm256_shuffle_epi8(high[i], hi)));
        }
        return passed;
    }
};

std::uint32_t nonzero_bytes(__m256i v) {
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

template <int WIDTH>
void next_candidates_of_width(const nibble_tables& t, const unsigned char* b, std::int64_t from,
                              std::int64_t last, nibble_candidates& found) {
    const nibble_test<WIDTH> test(t);
    found.start = -1;
    std::int64_t s = from;
    // Two vectors at a time, tested together: candidates are rare.
    for (; s + 63 <= last; s += 64) {
        const __m256i first = test.at(b + s);
        const __m256i second = test.at(b + s + 32);
        if (nonzero_bytes(_mm256_or_si256(first, second)) == 0) continue;
        const bool in_first = nonzero_bytes(first) != 0;
        found.start = in_first ? s : s + 32;
        found.bits = nonzero_bytes(in_first ? first : second);
        _mm256_store_si256(reinterpret_cast<__m256i*>(found.buckets), in_first ? first : second);
        return;
    }
    for (; s + 31 <= last; s += 32) {
        const __m256i passed = test.at(b + s);
        if (const std::uint32_t bits = nonzero_bytes(passed); bits != 0) {
            found.start = s;
            found.bits = bits;
            _mm256_store_si256(reinterpret_cast<__m256i*>(found.buckets), passed);
            return;
        }
    }
    found.bits = 0;
    for (std::int64_t k = 0; s + k <= last; ++k) {
        found.buckets[k] = static_cast<unsigned char>(buckets_at(t, b + s + k));
        if (found.buckets[k] != 0) found.bits |= 1u << k;
    }
    if (found.bits != 0) found.start = s;
}

}  // namespace

void next_candidates_avx2(const nibble_tables& tables, const unsigned char* buffer,
                          std::int64_t from, std::int64_t last, nibble_candidates& found) {
    switch (tables.width) {
    case 1: next_candidates_of_width<1>(tables, buffer, from, last, found); break;
    case 2: next_candidates_of_width<2>(tables, buffer, from, last, found); break;
    default: next_candidates_of_width<3>(tables, buffer, from, last, found);
    }
}

}  // namespace zorafind
