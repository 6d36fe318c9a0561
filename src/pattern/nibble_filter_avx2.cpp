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

std::uint32_t nonzero_bytes(__m256i v) {
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// Byte k of the result holds the buckets that the window at p + k passes at
// its bytes FROM to TO - 1. Each of those is loaded on its own, so that a
// byte can be tested later and only where the others passed. Without
// HIGH_BYTES no byte of 128 or more passes, and the low nibble's look-up
// yields nothing for one by itself.
template <int FROM, int TO, int WIDTH, bool HIGH_BYTES>
__m256i passing(const __m256i (&low)[WIDTH], const __m256i (&high)[WIDTH], const unsigned char* p) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i all = _mm256_set1_epi8(-1);
    for (int i = FROM; i < TO; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i lo = HIGH_BYTES ? _mm256_and_si256(v, nibble) : v;
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        all = _mm256_and_si256(all, _mm256_and_si256(_mm256_shuffle_epi8(low[i], lo), _mm256_shuffle_epi8(high[i], hi)));
    }
    return all;
}

void store_candidates(std::int64_t start, __m256i passed, nibble_candidates& found) {
    found.start = start;
    found.bits = nonzero_bytes(passed);
    _mm256_store_si256(reinterpret_cast<__m256i*>(found.buckets), passed);
}

template <int WIDTH, bool HIGH_BYTES>
void next_candidates_of_width(const nibble_tables& t, const unsigned char* b, std::int64_t from,
                              std::int64_t last, unsigned buckets, nibble_candidates& found) {
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(buckets));
    __m256i low[WIDTH];
    __m256i high[WIDTH];
    for (int i = 0; i < WIDTH; ++i) {
        low[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.low[i]));
        high[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.high[i]));
    }
    // Sixty-four windows at a time, tested on their first two bytes only:
    // so few pass there that the third is cheaper to look at afterwards.
    constexpr int FIRST = WIDTH < 2 ? WIDTH : 2;
    std::int64_t s = from;
    for (; s + 63 <= last; s += 64) {
        __m256i first = passing<0, FIRST, WIDTH, HIGH_BYTES>(low, high, b + s);
        __m256i second = passing<0, FIRST, WIDTH, HIGH_BYTES>(low, high, b + s + 32);
        if (_mm256_testz_si256(_mm256_or_si256(first, second), wanted)) continue;
        first = _mm256_and_si256(_mm256_and_si256(first, wanted), passing<FIRST, WIDTH, WIDTH, HIGH_BYTES>(low, high, b + s));
        if (!_mm256_testz_si256(first, first)) {
            store_candidates(s, first, found);
            return;
        }
        second = _mm256_and_si256(_mm256_and_si256(second, wanted), passing<FIRST, WIDTH, WIDTH, HIGH_BYTES>(low, high, b + s + 32));
        if (!_mm256_testz_si256(second, second)) {
            store_candidates(s + 32, second, found);
            return;
        }
    }
    for (; s + 31 <= last; s += 32) {
        const __m256i passed = _mm256_and_si256(passing<0, WIDTH, WIDTH, HIGH_BYTES>(low, high, b + s), wanted);
        if (!_mm256_testz_si256(passed, passed)) {
            store_candidates(s, passed, found);
            return;
        }
    }
    found.start = s;
    found.bits = 0;
    for (std::int64_t k = 0; s + k <= last; ++k) {
        found.buckets[k] = static_cast<unsigned char>(buckets_at(t, b + s + k) & buckets);
        if (found.buckets[k] != 0) found.bits |= 1u << k;
    }
}

template <bool HIGH_BYTES>
void next_candidates_of(const nibble_tables& t, const unsigned char* buffer, std::int64_t from,
                        std::int64_t last, unsigned buckets, nibble_candidates& found) {
    switch (t.width) {
    case 1: next_candidates_of_width<1, HIGH_BYTES>(t, buffer, from, last, buckets, found); break;
    case 2: next_candidates_of_width<2, HIGH_BYTES>(t, buffer, from, last, buckets, found); break;
    default: next_candidates_of_width<3, HIGH_BYTES>(t, buffer, from, last, buckets, found);
    }
}

}  // namespace

void next_candidates_avx2(const nibble_tables& tables, const unsigned char* buffer,
                          std::int64_t from, std::int64_t last, unsigned buckets,
                          nibble_candidates& found) {
    if (tables.high_bytes)
        next_candidates_of<true>(tables, buffer, from, last, buckets, found);
    else
        next_candidates_of<false>(tables, buffer, from, last, buckets, found);
}

}  // namespace zorafind
