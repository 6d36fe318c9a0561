#include "pattern/multi_search.h"

#include <algorithm>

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

// Where in p the rarest run of width bytes begins.
std::int64_t rarest_piece(const bm_pattern& p, int width) {
    std::int64_t best = 0;
    int best_rank = 1 << 30;
    for (std::int64_t at = 0; at + width <= p.length; ++at) {
        int rank = 0;
        for (int i = 0; i < width; ++i) rank += byte_rank(static_cast<unsigned char>(p.text[at + i]), p.fold_case);
        if (rank < best_rank) {
            best_rank = rank;
            best = at;
        }
    }
    return best;
}

}  // namespace

bool multi_search::prepare(const std::vector<bm_pattern>& patterns) {
    count_ = patterns.size();
    if (count_ < 2 || count_ > MAX_SLOTS || best_pair_scan() != pair_scan_avx2) return false;
    shortest_ = patterns.front().length;
    for (const auto& p : patterns) shortest_ = std::min(shortest_, p.length);
    tables_ = nibble_tables{};
    tables_.width = static_cast<int>(std::min<std::int64_t>(shortest_, NIBBLE_MAX_WIDTH));
    member_count_.fill(0);
    for (std::size_t slot = 0; slot < count_; ++slot) {
        const int bucket = static_cast<int>(slot % NIBBLE_BUCKETS);
        members_[bucket][member_count_[bucket]++] = static_cast<std::uint8_t>(slot);
        const auto& p = patterns[slot];
        offset_[slot] = rarest_piece(p, tables_.width);
        for (int i = 0; i < tables_.width; ++i) {
            const auto b = static_cast<unsigned char>(p.text[offset_[slot] + i]);
            tables_.allow(i, b, bucket);
            if (p.fold_case && b >= 'A' && b <= 'Z') tables_.allow(i, b | 0x20, bucket);
        }
    }
    restart();
    return true;
}

void multi_search::restart() {
    std::fill_n(known_.begin(), count_, 0);
    std::fill_n(occurs_at_known_.begin(), count_, false);
    hits_ = 0;
    one_by_one_ = false;
}

std::int64_t multi_search::frontier(const bm_pattern& p, std::size_t slot) const {
    return std::max(p.resume_pos, known_[slot]);
}

// Whether the pattern still has windows to examine and no occurrence known.
bool multi_search::open(const bm_pattern& p, std::size_t slot, std::int64_t end) const {
    return !occurs_at_known_[slot] && frontier(p, slot) <= end - p.length + 1;
}

// Marks every open pattern of the buckets that occurs with its filter piece
// at piece; returns whether one did.
bool multi_search::occurrences_at(std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                                  std::int64_t end, std::int64_t piece, unsigned buckets) {
    bool hit = false;
    for (; buckets != 0; buckets &= buckets - 1) {
        const int bucket = __builtin_ctz(buckets);
        for (std::size_t k = 0; k < member_count_[bucket]; ++k) {
            const std::size_t slot = members_[bucket][k];
            const bm_pattern& p = patterns[slot];
            const std::int64_t s = piece - offset_[slot];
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
    // The filter looks at pieces (each pattern's rarest few bytes), so a
    // pattern's windows from its frontier on have their pieces from
    // frontier + offset on.
    std::int64_t from = end + 1;
    unsigned buckets = 0;  // those of the open patterns
    for (std::size_t slot = 0; slot < count_; ++slot) {
        if (!open(patterns[slot], slot, end)) continue;
        from = std::min(from, frontier(patterns[slot], slot) + offset_[slot]);
        buckets |= 1u << (slot % NIBBLE_BUCKETS);
    }
    const std::int64_t last = end - tables_.width + 1;
    std::int64_t hit = -1;
    nibble_candidates found;
    for (std::int64_t s = from; hit < 0 && s <= last; s = found.start + 32) {
        next_candidates_avx2(tables_, buffer, s, last, buckets, found);
        if (found.bits == 0) break;
        for (std::uint32_t bits = found.bits; hit < 0 && bits != 0; bits &= bits - 1) {
            const std::int64_t piece = found.start + __builtin_ctz(bits);
            if (occurrences_at(patterns, buffer, end, piece, found.buckets[piece - found.start])) hit = piece;
        }
    }
    if (hit >= 0) one_by_one_ = ++hits_ >= DENSE_AFTER_HITS && hit < hits_ * DENSE_BYTES;
    // Every piece up to the hit has been looked at: an open pattern does not
    // occur in a window whose piece lies there.
    for (std::size_t slot = 0; slot < count_; ++slot) {
        const bm_pattern& p = patterns[slot];
        if (!open(p, slot, end)) continue;
        const std::int64_t limit = end - p.length + 2;
        known_[slot] = std::max(known_[slot], hit < 0 ? limit : std::min(hit - offset_[slot] + 1, limit));
    }
}

bool multi_search::search(std::vector<bm_pattern>& patterns, std::size_t slot,
                          const unsigned char* buffer, std::int64_t end) {
    bm_pattern& p = patterns[slot];
    while (!one_by_one_ && open(p, slot, end)) scan_to_next_occurrence(patterns, buffer, end);
    if (occurs_at_known_[slot]) {
        occurs_at_known_[slot] = false;
        p.resume_pos = known_[slot] + p.length;
        return true;
    }
    if (one_by_one_ && frontier(p, slot) <= end - p.length + 1) {
        // On its own from where nothing is known any more; a failure leaves
        // resume_pos where a search from resume_pos would.
        const std::int64_t resume = p.resume_pos;
        p.resume_pos = frontier(p, slot);
        if (fast_search(p, buffer, end)) return true;
        p.resume_pos = resume;
    }
    p.resume_pos = std::max(p.resume_pos, end - p.length + 2);
    return false;
}

}  // namespace zorafind
