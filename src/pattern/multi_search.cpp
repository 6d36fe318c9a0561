#include "pattern/multi_search.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <string_view>

#include "pattern/bm_walk.h"
#include "pattern/byte_tables.h"
#include "pattern/fast_search.h"
#include "pattern/pair_scan.h"

namespace zorafind {
namespace {

bool occurs_at(const bm_pattern& p, const unsigned char* buffer, std::int64_t s) {
    const unsigned char* fold = fold_table(p.fold_case);
    const auto* text = reinterpret_cast<const unsigned char*>(p.text.data());
    for (std::int64_t i = 0; i < p.length; ++i)
        if (fold[buffer[s + i]] != text[i]) return false;
    return true;
}

constexpr int TABLE_BYTES = 95;

int table_index(unsigned char b) { return b == '\t' ? 0 : b >= ' ' && b <= '~' ? b - ' ' : -1; }

// The counts of PAIR_LOG_COUNT, and each byte's count as the sum of the
// pairs it begins.
struct byte_statistics {
    std::array<std::array<double, TABLE_BYTES>, TABLE_BYTES> pair{};
    std::array<double, TABLE_BYTES> single{};
};

const byte_statistics& statistics() {
    static const byte_statistics decoded = [] {
        byte_statistics s;
        for (int a = 0; a < TABLE_BYTES; ++a)
            for (int b = 0; b < TABLE_BYTES; ++b) {
                s.pair[a][b] = std::exp2(static_cast<double>(std::string_view(PAIR_DIGITS).find(PAIR_LOG_COUNT[a][b])));
                s.single[a] += s.pair[a][b];
            }
        return s;
    }();
    return decoded;
}

// About how often the pair a b, and byte b, occur. Bytes outside the table
// are taken as rare.
double pair_count(unsigned char a, unsigned char b) {
    const int row = table_index(a);
    const int column = table_index(b);
    return row < 0 || column < 0 ? 1 : statistics().pair[row][column];
}

double byte_count(unsigned char b) {
    const int row = table_index(b);
    return row < 0 ? 1 : statistics().single[row];
}

// The bytes that match pattern byte b (under fold both cases of a letter):
// count of them, and the bytes.
struct variants {
    int count;
    std::array<unsigned char, 2> bytes;
};

variants variants_of(unsigned char b, bool fold) {
    if (fold && b >= 'A' && b <= 'Z') return {2, {b, static_cast<unsigned char>(b | 0x20)}};
    return {1, {b, b}};
}

double folded_pair_count(unsigned char a, unsigned char b, bool fold) {
    const variants as = variants_of(a, fold);
    const variants bs = variants_of(b, fold);
    double sum = 0;
    for (int i = 0; i < as.count; ++i)
        for (int j = 0; j < bs.count; ++j) sum += pair_count(as.bytes[i], bs.bytes[j]);
    return sum;
}

double folded_byte_count(unsigned char b, bool fold) {
    const variants bs = variants_of(b, fold);
    double sum = 0;
    for (int i = 0; i < bs.count; ++i) sum += byte_count(bs.bytes[i]);
    return sum;
}

// About how often the width bytes at piece occur, each byte taken as
// depending only on the one before it.
double piece_count(const unsigned char* piece, int width, bool fold) {
    double count = folded_byte_count(piece[0], fold);
    for (int i = 1; i < width; ++i)
        count *= folded_pair_count(piece[i - 1], piece[i], fold) / folded_byte_count(piece[i - 1], fold);
    return count;
}

// What a piece costs the filter, which tests the first two bytes of every
// window and the third only where those pass: a window that passes all
// three costs a full compare, several times a second test.
double piece_cost(const unsigned char* piece, int width, bool fold) {
    if (width < 3) return piece_count(piece, width, fold);
    return piece_count(piece, 2, fold) + 8 * piece_count(piece, width, fold);
}

// Where in p the run of width bytes the filter is to look at begins.
std::int64_t cheapest_piece(const bm_pattern& p, int width) {
    const auto* text = reinterpret_cast<const unsigned char*>(p.text.data());
    std::int64_t best = 0;
    double best_cost = piece_cost(text, width, p.fold_case);
    for (std::int64_t at = 1; at + width <= p.length; ++at) {
        if (const double cost = piece_cost(text + at, width, p.fold_case); cost < best_cost) {
            best_cost = cost;
            best = at;
        }
    }
    return best;
}

}  // namespace

bool nibble_plan::prepare(const std::vector<bm_pattern>& patterns) {
    count = patterns.size();
    const auto filled = std::count_if(patterns.begin(), patterns.end(),
                                      [](const bm_pattern& p) { return p.length > 0; });
    if (filled < 2 || count > MAX_SLOTS || best_pair_scan() != pair_scan_avx2) return false;
    std::int64_t shortest = INT64_MAX;
    for (const auto& p : patterns)
        if (p.length > 0) shortest = std::min(shortest, p.length);
    tables = nibble_tables{};
    tables.width = static_cast<int>(std::min<std::int64_t>(shortest, NIBBLE_MAX_WIDTH));
    member_count.fill(0);
    for (std::size_t slot = 0; slot < count; ++slot) {
        const auto& p = patterns[slot];
        if (p.length == 0) continue;
        const int bucket = static_cast<int>(slot % NIBBLE_BUCKETS);
        members[bucket][member_count[bucket]++] = static_cast<std::uint8_t>(slot);
        offset[slot] = cheapest_piece(p, tables.width);
        for (int i = 0; i < tables.width; ++i) {
            const auto b = static_cast<unsigned char>(p.text[offset[slot] + i]);
            tables.allow(i, b, bucket);
            if (p.fold_case && b >= 'A' && b <= 'Z') tables.allow(i, b | 0x20, bucket);
        }
    }
    return true;
}

bool multi_search::prepare(const std::vector<bm_pattern>& patterns) {
    if (!own_.prepare(patterns)) return false;
    use(own_);
    return true;
}

void multi_search::use(const nibble_plan& plan) {
    plan_ = &plan;
    restart();
}

void multi_search::restart() {
    std::fill_n(known_.begin(), plan_->count, 0);
    std::fill_n(occurs_at_known_.begin(), plan_->count, false);
    hits_ = 0;
    one_by_one_ = false;
}

std::int64_t multi_search::frontier(const bm_pattern& p, std::size_t slot) const {
    return std::max(p.resume_pos, known_[slot]);
}

// Whether the pattern still has windows to examine and no occurrence known.
bool multi_search::open(const bm_pattern& p, std::size_t slot, std::int64_t end) const {
    return p.length > 0 && !occurs_at_known_[slot] && frontier(p, slot) <= end - p.length + 1;
}

// Marks every open pattern of the buckets that occurs with its filter piece
// at piece; returns whether one did.
bool multi_search::occurrences_at(std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                                  std::int64_t end, std::int64_t piece, unsigned buckets) {
    bool hit = false;
    for (; buckets != 0; buckets &= buckets - 1) {
        const int bucket = __builtin_ctz(buckets);
        for (std::size_t k = 0; k < plan_->member_count[bucket]; ++k) {
            const std::size_t slot = plan_->members[bucket][k];
            const bm_pattern& p = patterns[slot];
            const std::int64_t s = piece - plan_->offset[slot];
            if (!open(p, slot, end) || s < frontier(p, slot) || s + p.length - 1 > end ||
                !occurs_at(p, buffer, s))
                continue;
            known_[slot] = s;
            occurs_at_known_[slot] = true;
            hit = true;
        }
    }
    return hit;
}

void multi_search::scan_to_next_occurrence(std::vector<bm_pattern>& patterns,
                                           const unsigned char* buffer, std::int64_t end) {
    // The filter looks at pieces (a few rare bytes of each pattern), so a
    // pattern's windows from its frontier on have their pieces from
    // frontier + offset on.
    std::int64_t from = end + 1;
    unsigned buckets = 0;  // those of the open patterns
    for (std::size_t slot = 0; slot < plan_->count; ++slot) {
        if (!open(patterns[slot], slot, end)) continue;
        from = std::min(from, frontier(patterns[slot], slot) + plan_->offset[slot]);
        buckets |= 1u << (slot % NIBBLE_BUCKETS);
    }
    const std::int64_t last = end - plan_->tables.width + 1;
    std::int64_t hit = -1;
    nibble_candidates found;
    for (std::int64_t s = from; hit < 0 && s <= last; s = found.start + 32) {
        next_candidates_avx2(plan_->tables, buffer, s, last, buckets, found);
        if (found.bits == 0) break;
        for (std::uint32_t bits = found.bits; hit < 0 && bits != 0; bits &= bits - 1) {
            const std::int64_t piece = found.start + __builtin_ctz(bits);
            if (occurrences_at(patterns, buffer, end, piece, found.buckets[piece - found.start])) hit = piece;
        }
    }
    if (hit >= 0) one_by_one_ = ++hits_ >= DENSE_AFTER_HITS && hit < hits_ * DENSE_BYTES;
    // Every piece up to the hit has been looked at: an open pattern does not
    // occur in a window whose piece lies there.
    for (std::size_t slot = 0; slot < plan_->count; ++slot) {
        const bm_pattern& p = patterns[slot];
        if (!open(p, slot, end)) continue;
        const std::int64_t limit = end - p.length + 2;
        known_[slot] = std::max(known_[slot], hit < 0 ? limit : std::min(hit - plan_->offset[slot] + 1, limit));
    }
}

bool multi_search::search(std::vector<bm_pattern>& patterns, std::size_t slot,
                          const unsigned char* buffer, std::int64_t end, bool end_cuts_line) {
    assert(slot < plan_->count);
    bm_pattern& p = patterns[slot];
    assert(p.resume_pos >= 0);
    if (p.length == 0) return false;
    while (!one_by_one_ && open(p, slot, end)) scan_to_next_occurrence(patterns, buffer, end);
    if (occurs_at_known_[slot]) {
        occurs_at_known_[slot] = false;
        p.resume_pos = known_[slot] + p.length;
        return true;
    }
    if (one_by_one_ && frontier(p, slot) <= end - p.length + 1) {
        // On its own from where nothing is known any more.
        const std::int64_t at = first_occurrence(p, buffer, frontier(p, slot), end);
        if (at >= 0) {
            p.resume_pos = at + p.length;
            return true;
        }
    }
    leave_failed_search(p, buffer, end, end_cuts_line);
    return false;
}

}  // namespace zorafind
