/*
 * Turns search text into compiled Boyer-Moore patterns and runs one resumable search step with
 * them. Compilation folds the text first, then derives two shift tables from it, and from those
 * the combined table for a window's last byte. A search reads these tables but changes only the
 * pattern's position state, so calls on the same buffer continue from one another.
 */
#include "bm_pattern.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "pattern/bm_walk.h"
#include "pattern/fast_search.h"

namespace zorafind {
namespace {

constexpr std::array<unsigned char, 256> make_fold_table(bool fold) {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = fold_byte(static_cast<unsigned char>(b), fold);
    return table;
}

constexpr std::array<unsigned char, 256> IDENTITY = make_fold_table(false);
constexpr std::array<unsigned char, 256> UPPER_CASE = make_fold_table(true);

}  // namespace

const unsigned char* fold_table(bool fold) { return fold ? UPPER_CASE.data() : IDENTITY.data(); }

void build_tables(std::string_view text, std::int32_t* skip, std::int32_t* shift) {
    assert(!text.empty());
    const auto m = static_cast<std::int32_t>(text.size());
    // Without the cast, bytes of 128 and more could become negative table indices where char is
    // signed.
    auto at = [&](std::int32_t i) { return static_cast<unsigned char>(text[i]); };

    std::fill(skip, skip + 256, m);
    for (std::int32_t i = 0; i < m; ++i) {
        // Later indices overwrite earlier ones, so the last occurrence wins: "ABAB" gives A 1 and
        // B 0.
        skip[at(i)] = m - 1 - i;
        shift[i] = 2 * m - 1 - i;
    }

    // f[j] is the start of the longest proper border of the suffix at j.
    std::vector<std::int32_t> f(m);
    std::int32_t j = m - 1;
    std::int32_t t = m;
    while (j >= 0) {
        f[j] = t;
        while (t < m && at(j) != at(t)) {
            shift[t] = std::min(shift[t], m - 1 - j);
            t = f[t];
        }
        --j;
        --t;
    }
    // A mismatch at or before t leaves the pattern's longest border matched, so its prefix can be
    // laid over that suffix. "ABAB" ends the loop above with t = 1, and shift[0] becomes 4 + 1 - 0
    // = 5.
    for (std::int32_t k = 0; k <= t; ++k) shift[k] = std::min(shift[k], m + t - k);
    std::int32_t t1 = f[t];
    while (t1 < m) {
        while (t < m) {
            shift[t] = std::min(shift[t], m + t1 - t);
            ++t;
        }
        t1 = f[t1];
    }
}

namespace {

std::shared_ptr<const std::array<std::int32_t, 256>> last_byte_steps(const bm_pattern& p) {
    auto steps = std::make_shared<std::array<std::int32_t, 256>>();
    const unsigned char* fold = fold_table(p.fold_case);
    const auto last = static_cast<unsigned char>(p.text.back());
    const std::int32_t good = p.shift_table.back();
    for (int b = 0; b < 256; ++b) {
        // For "ABAB", A steps 1, B gives 0 and any other byte steps 4.
        const unsigned char c = fold[b];
        (*steps)[static_cast<std::size_t>(b)] = c == last ? 0 : std::max(p.skip_table[c], good);
    }
    return steps;
}

}  // namespace

bm_pattern compile_pattern(std::string_view text, bool ignore_case) {
    bm_pattern p;
    p.text.assign(text);
    if (ignore_case)
        for (char& c : p.text) c = static_cast<char>(fold_byte(static_cast<unsigned char>(c), true));
    p.length = static_cast<std::int64_t>(p.text.size());
    p.fold_case = ignore_case;
    // Both table builders need at least one byte: build_tables asserts it and last_byte_steps
    // reads the last one.
    if (p.length == 0) return p;
    p.shift_table.resize(p.text.size());
    build_tables(p.text, p.skip_table.data(), p.shift_table.data());
    p.plan = plan_search(p.text, ignore_case);
    // Must follow build_tables and the setting of fold_case, since it reads both shift tables and
    // the fold.
    p.last_byte_steps = last_byte_steps(p);
    return p;
}

std::vector<bm_pattern> split_patterns(std::string_view text, bool ignore_case,
                                       int max_patterns) {
    std::vector<bm_pattern> patterns;
    while (!text.empty() && static_cast<int>(patterns.size()) < max_patterns) {
        const auto newline = text.find('\n');
        patterns.push_back(compile_pattern(text.substr(0, newline), ignore_case));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return patterns;
}

bool bm_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
               bool end_cuts_line) {
    assert(pattern.resume_pos >= 0);
    if (pattern.length == 0) return false;
    // Has to run before resume_pos is read, which may still lie before the exact stop.
    settle_stop(pattern, buffer);
    const std::int64_t start = pattern.resume_pos;
    const bm_walk_result walk = bm_walk(pattern, buffer, start, end);
    if (walk.found >= 0) {
        // Occurrences therefore never overlap: "AA" in "AAAA" is found at 0, then at 2.
        pattern.resume_pos = walk.found + pattern.length;
        return true;
    }
    pattern.resume_pos = failed_search_resume(walk.stop, start, end, pattern.length, end_cuts_line);
    return false;
}

}  // namespace zorafind
