#include "pattern/fast_search.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "pattern/bm_walk.h"
#include "pattern/pair_scan.h"

namespace zorafind {
namespace {

// How common each byte value is in typical files, 0 the rarest and 255 the
// most common: the order of the byte counts over the C headers, licence
// texts and some programs of a Debian system.
constexpr std::array<unsigned char, 256> BYTE_RANK = {
    239, 178, 151, 144, 149, 148, 126, 130, 166, 192, 244, 106, 120, 127, 141, 184,
    153, 139, 137,  82, 116, 112,  83,  60, 138,  63,  54,  75,  84,  59,  52, 145,
    255, 136, 175, 206, 183, 134, 164, 162, 229, 230, 221, 150, 222, 197, 214, 236,
    215, 212, 199, 189, 181, 196, 176, 170, 182, 198, 195, 203, 187, 185, 186,  72,
    167, 223, 200, 225, 213, 238, 207, 204, 211, 228, 165, 194, 227, 209, 231, 232,
    219, 160, 224, 243, 233, 201, 190, 177, 205, 191, 156, 152, 171, 155,  95, 253,
    132, 246, 218, 245, 240, 254, 237, 216, 235, 250, 161, 220, 242, 226, 249, 248,
    241, 174, 247, 251, 252, 234, 208, 202, 210, 217, 179, 172, 154, 173,  87,  80,
    142, 113,  71, 163, 159, 158,  61,  74, 119, 188,  34, 180,  85, 169,  62,  46,
    129,  18,  19,  12,  79,  29,  14,  10,  76,  25,   1,   2,  57,  24,   4,   5,
     91,   9,  15,  13,  40,  11,   3,   0,  69,  44,  21,   8,  43,   6,   7,  32,
     88,  20,  16,  17,  66,  22, 107,  39, 109,  67, 125,  31,  98,  37, 114, 101,
    157, 133, 121, 140, 117,  93, 124, 143, 105,  96,  56,  23,  42,  28,  36,  33,
    123,  64, 108,  53,  50,  41,  51,  38, 102,  35,  45,  78,  26,  27,  68, 111,
    118,  58, 100,  30,  65,  48,  70,  92, 168, 146,  77, 131, 104,  89,  86, 110,
    122,  47,  73,  81,  55,  49, 115, 103, 135,  94,  97,  99,  90, 128, 147, 193,
};

bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

pair_scan_fn best_pair_scan() {
    static const pair_scan_fn scan = __builtin_cpu_supports("avx2") ? pair_scan_avx2 : pair_scan_sse2;
    return scan;
}

int byte_rank(unsigned char c, bool fold) {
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
        return std::pair{at(i) == at(plan.offset1), byte_rank(at(i), fold)};
    };
    plan.offset2 = plan.offset1;
    for (std::int32_t i = 0; i < m; ++i)
        if (i != plan.offset1 && (plan.offset2 == plan.offset1 || second_key(i) < second_key(plan.offset2)))
            plan.offset2 = i;
    auto set_test = [&](std::int32_t i, unsigned char& byte, unsigned char& mask) {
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
        leave_failed_search(pattern, buffer, end, end_cuts_line);
        return false;
    }
    pattern.resume_pos = at + pattern.length;
    return true;
}

}  // namespace zorafind
