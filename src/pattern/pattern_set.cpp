/*
 * Gives each scanner its own copy of the compiled patterns, so that searches move their cursors
 * without touching the shared set.
 */
#include "pattern/pattern_set.h"

#include <utility>

namespace zorafind {

// patterns_ is declared before together_, so the plan is compiled from the filled member, not from
// the moved-from argument.
pattern_set::pattern_set(std::vector<bm_pattern> patterns)
    : patterns_(std::move(patterns)), together_(together_plan::compile(patterns_)) {}

pattern_scanner::pattern_scanner(const pattern_set& set)
    : patterns_(set.patterns()), together_ok_(set.together() && together_.use(*set.together())) {}

void pattern_scanner::start_file(stop_rule stops) {
    for (auto& pattern : patterns_) {
        pattern.match_pending = false;
        pattern.resume_pos = 0;
        pattern.stops = stops;
        pattern.pending.clear();
    }
}

}  // namespace zorafind
