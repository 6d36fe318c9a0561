/*
 * Supplies the same set of operations on 16-byte vectors, using SSE2 alone, and the entry point
 * that scans with them.
 */
#include <emmintrin.h>

#include "pattern/pair_scan.h"

namespace zorafind {
namespace {

struct sse2_ops {
    using vec = __m128i;
    static constexpr std::int64_t width = 16;
    static vec load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const vec*>(p)); }
    static vec splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
    static vec eq(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
    static vec either(vec a, vec b) { return _mm_or_si128(a, b); }
    static vec both(vec a, vec b) { return _mm_and_si128(a, b); }
    // Only the low 16 bits can be set, so the scan's count of trailing zeros stays below width.
    static std::uint32_t bits(vec a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
};

}  // namespace

std::int64_t pair_scan_sse2(const pair_query& q, std::int64_t from, std::int64_t last_start) {
    return pair_scan_detail::scan<sse2_ops>(q, from, last_start);
}

}  // namespace zorafind
