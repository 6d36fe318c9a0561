/*
 * Finds shorter patterns by scanning for two of their bytes, picked at compile time for being
 * rare, while patterns of TABLE_SEARCH_MIN_LENGTH bytes or more take the Boyer-Moore walk.
 * plan_search makes that choice from text already folded, and a search later hands it to the scan
 * that suits the CPU. The scan yields no stopping position, so after a miss leave_failed_search
 * sets resume_pos.
 */
#include "pattern/fast_search.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "pattern/bm_walk.h"
#include "pattern/byte_tables.h"
#include "pattern/pair_scan.h"

namespace zorafind {
namespace {

bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

pair_scan_fn best_pair_scan() {
    static const pair_scan_fn scan = __builtin_cpu_supports("avx2") ? pair_scan_avx2 : pair_scan_sse2;
    return scan;
}

int byte_rank(unsigned char c, bool fold) {
    // A folded letter stands for both cases in the text, so it is only as rare as the commoner of
    // the two.
    if (fold && is_upper(c)) return std::max(BYTE_RANK[c], BYTE_RANK[c | 0x20]);
    return BYTE_RANK[c];
}

search_plan plan_search(std::string_view text, bool fold) {
    const auto m = static_cast<std::int32_t>(text.size());
    auto at = [&](std::int32_t i) { return static_cast<unsigned char>(text[i]); };
    search_plan plan;
    if (m == 0) return plan;
    plan.use_tables = m >= TABLE_SEARCH_MIN_LENGTH;
    for (std::int32_t i = 1; i < m; ++i)
        if (byte_rank(at(i), fold) < byte_rank(at(plan.offset1), fold)) plan.offset1 = i;
    // The second byte: the rarest elsewhere, preferably another value.
    auto second_key = [&](std::int32_t i) {
        // false sorts before true, so a byte of another value wins over a repeat of the first,
        // whatever their ranks.
        return std::pair{at(i) == at(plan.offset1), byte_rank(at(i), fold)};
    };
    // Equal offsets mean that no second byte is chosen yet; a pattern of length 1 stays that way.
    plan.offset2 = plan.offset1;
    for (std::int32_t i = 0; i < m; ++i)
        if (i != plan.offset1 && (plan.offset2 == plan.offset1 || second_key(i) < second_key(plan.offset2)))
            plan.offset2 = i;
    auto set_test = [&](std::int32_t i, unsigned char& byte, unsigned char& mask) {
        // A folded K (0x4B) gets mask 0x20 and byte 0x6B, which both K and k equal once ORed with
        // the mask. Mask 0 keeps other bytes exact.
        mask = fold && is_upper(at(i)) ? 0x20 : 0;
        byte = at(i) | mask;
    };
    set_test(plan.offset1, plan.byte1, plan.mask1);
    set_test(plan.offset2, plan.byte2, plan.mask2);
    return plan;
}

std::int64_t find_occurrence(const bm_pattern& pattern, const unsigned char* buffer,
                             std::int64_t from, std::int64_t last_start, pair_scan_fn scan) {
    assert(pattern.length > 0 && from >= 0);
    const search_plan& plan = pattern.plan;
    const pair_query query{buffer,
                           reinterpret_cast<const unsigned char*>(pattern.text.data()),
                           pattern.length,
                           fold_table(pattern.fold_case),
                           pattern.fold_case,
                           plan.offset1,
                           plan.offset2,
                           plan.byte1,
                           plan.byte2,
                           plan.mask1,
                           plan.mask2};
    return scan(query, from, last_start);
}

std::int64_t first_occurrence(const bm_pattern& pattern, const unsigned char* buffer,
                              std::int64_t from, std::int64_t end) {
    assert(pattern.length > 0);
    if (pattern.plan.use_tables) return bm_walk(pattern, buffer, from, end).found;
    // With end 9 and length 4 the last start is 6, covering bytes 6 to 9.
    const std::int64_t last_start = end - pattern.length + 1;
    if (last_start < from) return -1;
    return find_occurrence(pattern, buffer, from, last_start, best_pair_scan());
}

bool fast_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                 bool end_cuts_line) {
    if (pattern.length == 0) return false;
    if (pattern.plan.use_tables) return bm_search(pattern, buffer, end, end_cuts_line);
    const std::int64_t at = first_occurrence(pattern, buffer, pattern.resume_pos, end);
    if (at < 0) {
        // The miss has shown that no occurrence starts from resume_pos up to the last start that
        // fits, which this call requires.
        leave_failed_search(pattern, buffer, end, end_cuts_line);
        return false;
    }
    pattern.resume_pos = at + pattern.length;
    return true;
}

}  // namespace zorafind
