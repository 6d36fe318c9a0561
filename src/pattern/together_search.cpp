/*
 * Picks one engine for a set of patterns and sends every search to it. The plan holds a literal
 * set or, failing that, a prepared nibble filter. use records which of the two it is, and restart
 * and search follow that record, so use or prepare must succeed before either is called.
 */
#include "pattern/together_search.h"

#include <algorithm>

#include "pattern/bm_walk.h"

namespace zorafind {

std::unique_ptr<const together_plan> together_plan::compile(const std::vector<bm_pattern>& patterns) {
    ++compilations_;
    std::unique_ptr<together_plan> plan(new together_plan);
    const auto filled = static_cast<std::size_t>(
        std::count_if(patterns.begin(), patterns.end(), [](const bm_pattern& p) { return p.length > 0; }));
    if (filled >= LITERAL_SET_MIN_PATTERNS) plan->literal_set_ = literal_set_database::compile(patterns);
    // Also the fallback when the literal set did not compile: five non-empty patterns come
    // straight here, six only after that attempt gave null.
    if (!plan->literal_set_ && !plan->nibbles_.prepare(patterns)) return nullptr;
    return plan;
}

bool together_search::prepare(const std::vector<bm_pattern>& patterns) {
    own_ = together_plan::compile(patterns);
    return own_ && use(*own_);
}

bool together_search::use(const together_plan& plan) {
    use_literal_set_ = plan.literal_set() != nullptr;
    if (use_literal_set_) return literal_set_.use(*plan.literal_set());
    nibble_filter_.use(plan.nibbles());
    return true;
}

void together_search::restart() {
    if (use_literal_set_)
        literal_set_.restart();
    else
        nibble_filter_.restart();
}

bool together_search::search(std::vector<bm_pattern>& patterns, std::size_t slot,
                             const unsigned char* buffer, std::int64_t end, bool end_cuts_line) {
    if (!use_literal_set_) return nibble_filter_.search(patterns, slot, buffer, end, end_cuts_line);
    bm_pattern& p = patterns[slot];
    if (p.length == 0) return false;
    // end is the last byte a match may cover: with end 99 and length 4 the last start is 96.
    const std::int64_t last_start = end - p.length + 1;
    const std::int64_t at =
        last_start < p.resume_pos ? -1 : literal_set_.next_occurrence(patterns, slot, buffer, p.resume_pos, last_start);
    if (at < 0) {
        leave_failed_search(p, buffer, end, end_cuts_line);
        return false;
    }
    // The next search begins behind this occurrence and cannot overlap it: a hit at 10 with length
    // 4 resumes at 14.
    p.resume_pos = at + p.length;
    return true;
}

}  // namespace zorafind
