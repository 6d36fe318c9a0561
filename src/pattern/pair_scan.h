#pragma once
// The candidate scan behind the fast search step, written once over a set of
// vector operations V and compiled once per instruction set (pair_scan_sse2.cpp,
// pair_scan_avx2.cpp, the latter with AVX2 enabled). Everything below the
// declarations is a template of V, and each V lives in its own file's
// anonymous namespace, so that no AVX2 code can be shared with the SSE2 copy.

#include <cstdint>
#include <cstring>
#include <utility>

namespace zorafind {

struct pair_query {
    const unsigned char* buffer;
    const unsigned char* text;   // the pattern, folded when fold_case
    std::int64_t length;
    const unsigned char* fold;   // 256 entries: each byte as compared
    bool fold_case;
    std::int32_t offset1, offset2;
    unsigned char byte1, byte2, mask1, mask2;
};

// Leftmost window start s in [from, last_start] where the pattern occurs, or
// -1. Reads buffer bytes only within [from, last_start + length - 1].
using pair_scan_fn = std::int64_t (*)(const pair_query& q, std::int64_t from,
                                      std::int64_t last_start);
std::int64_t pair_scan_sse2(const pair_query& q, std::int64_t from, std::int64_t last_start);
// Requires a processor with AVX2.
std::int64_t pair_scan_avx2(const pair_query& q, std::int64_t from, std::int64_t last_start);
// The widest of the two that this processor runs.
pair_scan_fn best_pair_scan();

namespace pair_scan_detail {

// A compare without a call, in words that may overlap: candidates are
// compared often and are mostly short.
template <class V, class word>
bool same_word(const unsigned char* a, const unsigned char* b) {
    word x;
    word y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

template <class V>
bool same_bytes(const unsigned char* a, const unsigned char* b, std::int64_t n) {
    if (n >= 8) {
        for (std::int64_t i = 0; i + 8 < n; i += 8)
            if (!same_word<V, std::uint64_t>(a + i, b + i)) return false;
        return same_word<V, std::uint64_t>(a + n - 8, b + n - 8);
    }
    if (n >= 4) return same_word<V, std::uint32_t>(a, b) && same_word<V, std::uint32_t>(a + n - 4, b + n - 4);
    for (std::int64_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

template <class V>
bool occurs_at(const pair_query& q, std::int64_t s) {
    const unsigned char* at = q.buffer + s;
    if (!q.fold_case) return same_bytes<V>(at, q.text, q.length);
    for (std::int64_t i = 0; i < q.length; ++i)
        if (q.fold[at[i]] != q.text[i]) return false;
    return true;
}

// Bit k set: the window at s + k passes the two-byte test. Without folding
// the masks are zero and left out.
template <class V, bool FOLD>
struct pair_test {
    typename V::vec byte1, byte2, mask1, mask2;
    std::int32_t offset1, offset2;

    explicit pair_test(const pair_query& q)
        : byte1(V::splat(q.byte1)), byte2(V::splat(q.byte2)), mask1(V::splat(q.mask1)),
          mask2(V::splat(q.mask2)), offset1(q.offset1), offset2(q.offset2) {}

    typename V::vec at(const unsigned char* p) const {
        auto first = V::load(p + offset1);
        auto second = V::load(p + offset2);
        if constexpr (FOLD) {
            first = V::either(first, mask1);
            second = V::either(second, mask2);
        }
        return V::both(V::eq(first, byte1), V::eq(second, byte2));
    }
};

template <class V, bool FOLD>
std::int64_t scan_with(const pair_query& q, std::int64_t from, std::int64_t last) {
    constexpr std::int64_t W = V::width;
    const unsigned char* b = q.buffer;
    const pair_test<V, FOLD> test(q);
    auto first_occurrence = [&](std::int64_t s, std::uint32_t bits) -> std::int64_t {
        for (; bits != 0; bits &= bits - 1) {
            const std::int64_t c = s + __builtin_ctz(bits);
            if (occurs_at<V>(q, c)) return c;
        }
        return -1;
    };

    std::int64_t s = from;
    // Four vectors at a time, tested together: candidates are rare.
    for (; s + 4 * W - 1 <= last; s += 4 * W) {
        const auto v0 = test.at(b + s);
        const auto v1 = test.at(b + s + W);
        const auto v2 = test.at(b + s + 2 * W);
        const auto v3 = test.at(b + s + 3 * W);
        if (V::bits(V::either(V::either(v0, v1), V::either(v2, v3))) == 0) continue;
        for (const auto& [k, v] : {std::pair{0, v0}, std::pair{1, v1}, std::pair{2, v2}, std::pair{3, v3}})
            if (const auto c = first_occurrence(s + k * W, V::bits(v)); c >= 0) return c;
    }
    for (; s + W - 1 <= last; s += W)
        if (const auto c = first_occurrence(s, V::bits(test.at(b + s))); c >= 0) return c;
    if (s > last) return -1;
    if (last - from + 1 >= W) {
        // One last vector that ends at last, without the windows already seen.
        const std::int64_t t = last - W + 1;
        return first_occurrence(t, V::bits(test.at(b + t)) & (~0u << (s - t)));
    }
    for (; s <= last; ++s)
        if (occurs_at<V>(q, s)) return s;
    return -1;
}

template <class V>
std::int64_t scan(const pair_query& q, std::int64_t from, std::int64_t last) {
    return q.fold_case ? scan_with<V, true>(q, from, last) : scan_with<V, false>(q, from, last);
}

}  // namespace pair_scan_detail
}  // namespace zorafind
