/*
 * Supplies the 32-byte vector operations with which the scan template is instantiated for AVX2,
 * and the entry point that runs it.
 */
#include <immintrin.h>

#include "pattern/pair_scan.h"

namespace zorafind {
namespace {

struct avx2_ops {
    using vec = __m256i;
    static constexpr std::int64_t width = 32;
    static vec load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const vec*>(p)); }
    static vec splat(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
    static vec eq(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
    static vec either(vec a, vec b) { return _mm256_or_si256(a, b); }
    static vec both(vec a, vec b) { return _mm256_and_si256(a, b); }
    // Takes the top bit of each byte; eq leaves a byte 0xff or 0, so bit k is set exactly where
    // byte k matched.
    static std::uint32_t bits(vec a) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)); }
};

}  // namespace

std::int64_t pair_scan_avx2(const pair_query& q, std::int64_t from, std::int64_t last_start) {
    return pair_scan_detail::scan<avx2_ops>(q, from, last_start);
}

}  // namespace zorafind
