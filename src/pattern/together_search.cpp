#include "pattern/together_search.h"

#include <algorithm>

#include "pattern/bm_walk.h"

namespace zorafind {

bool together_search::prepare(const std::vector<bm_pattern>& patterns) {
    const auto filled = static_cast<std::size_t>(
        std::count_if(patterns.begin(), patterns.end(), [](const bm_pattern& p) { return p.length > 0; }));
    use_literal_set_ = filled >= LITERAL_SET_MIN_PATTERNS && literal_set_.prepare(patterns);
    return use_literal_set_ || nibble_filter_.prepare(patterns);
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
    const std::int64_t last_start = end - p.length + 1;
    const std::int64_t at =
        last_start < p.resume_pos ? -1 : literal_set_.next_occurrence(patterns, slot, buffer, p.resume_pos, last_start);
    if (at < 0) {
        leave_failed_search(p, buffer, end, end_cuts_line);
        return false;
    }
    p.resume_pos = at + p.length;
    return true;
}

}  // namespace zorafind
