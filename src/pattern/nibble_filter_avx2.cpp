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

// current moved up by N bytes, its first N bytes taken from the end of
// previous.
template <int N>
__m256i shifted_in(__m256i previous, __m256i current) {
    return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 16 - N);
}

// Each vector of text is looked up in the tables once; byte p of the result
// tells which buckets a piece that ends at p passes, the earlier bytes of the
// piece having been looked up with the vector before (previous, which this
// replaces by the look-ups of p's vector).
template <int WIDTH>
__m256i ending_at(const __m256i (&low)[WIDTH], const __m256i (&high)[WIDTH], __m256i (&previous)[WIDTH],
                  const unsigned char* p) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    __m256i passed[WIDTH];
    for (int i = 0; i < WIDTH; ++i)
        passed[i] = _mm256_and_si256(_mm256_shuffle_epi8(low[i], lo), _mm256_shuffle_epi8(high[i], hi));
    __m256i all = passed[WIDTH - 1];
    if constexpr (WIDTH >= 2) all = _mm256_and_si256(all, shifted_in<1>(previous[WIDTH - 2], passed[WIDTH - 2]));
    if constexpr (WIDTH >= 3) all = _mm256_and_si256(all, shifted_in<2>(previous[WIDTH - 3], passed[WIDTH - 3]));
    for (int i = 0; i < WIDTH; ++i) previous[i] = passed[i];
    return all;
}

template <int WIDTH>
void next_candidates_of_width(const nibble_tables& t, const unsigned char* b, std::int64_t from,
                              std::int64_t last, unsigned buckets, nibble_candidates& found) {
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(buckets));
    __m256i low[WIDTH];
    __m256i high[WIDTH];
    __m256i previous[WIDTH];
    for (int i = 0; i < WIDTH; ++i) {
        low[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.low[i]));
        high[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.high[i]));
        previous[i] = _mm256_setzero_si256();
    }
    // Pieces that start before from end in the first vector too; they meet
    // the empty vector before it and pass nowhere.
    const std::int64_t last_end = last + WIDTH - 1;
    std::int64_t s = from;
    // Two vectors at a time, tested together: candidates are rare.
    for (; s + 63 <= last_end; s += 64) {
        __m256i first = ending_at(low, high, previous, b + s);
        __m256i second = ending_at(low, high, previous, b + s + 32);
        const __m256i either = _mm256_or_si256(first, second);
        if (_mm256_testz_si256(either, wanted)) continue;
        first = _mm256_and_si256(first, wanted);
        second = _mm256_and_si256(second, wanted);
        const bool in_first = !_mm256_testz_si256(first, first);
        found.start = (in_first ? s : s + 32) - (WIDTH - 1);
        found.bits = nonzero_bytes(in_first ? first : second);
        _mm256_store_si256(reinterpret_cast<__m256i*>(found.buckets), in_first ? first : second);
        return;
    }
    for (; s + 31 <= last_end; s += 32) {
        const __m256i passed = _mm256_and_si256(ending_at(low, high, previous, b + s), wanted);
        if (const std::uint32_t bits = nonzero_bytes(passed); bits != 0) {
            found.start = s - (WIDTH - 1);
            found.bits = bits;
            _mm256_store_si256(reinterpret_cast<__m256i*>(found.buckets), passed);
            return;
        }
    }
    // The pieces not yet looked at start from s - WIDTH + 1 (or from) on.
    const std::int64_t first = s - (WIDTH - 1) > from ? s - (WIDTH - 1) : from;
    found.start = first;
    found.bits = 0;
    for (std::int64_t k = 0; first + k <= last; ++k) {
        found.buckets[k] = static_cast<unsigned char>(buckets_at(t, b + first + k) & buckets);
        if (found.buckets[k] != 0) found.bits |= 1u << k;
    }
}

}  // namespace

void next_candidates_avx2(const nibble_tables& tables, const unsigned char* buffer,
                          std::int64_t from, std::int64_t last, unsigned buckets,
                          nibble_candidates& found) {
    switch (tables.width) {
    case 1: next_candidates_of_width<1>(tables, buffer, from, last, buckets, found); break;
    case 2: next_candidates_of_width<2>(tables, buffer, from, last, buckets, found); break;
    default: next_candidates_of_width<3>(tables, buffer, from, last, buckets, found);
    }
}

}  // namespace zorafind
