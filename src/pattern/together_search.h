#pragma once
// The search step for several patterns at once, by the engine that serves
// them fastest: a Vectorscan literal set for many patterns, the nibble
// filter for a few. Every search answers exactly what bm_search would for
// that pattern alone, resume_pos included.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pattern/bm_pattern.h"
#include "pattern/literal_set.h"
#include "pattern/multi_search.h"

namespace zorafind {

class together_search {
public:
    // From this many patterns that are not empty on, the literal set is used.
    static constexpr std::size_t LITERAL_SET_MIN_PATTERNS = 6;

    // Takes the patterns to serve; false when no engine serves them together,
    // and then they are to be searched one by one.
    bool prepare(const std::vector<bm_pattern>& patterns);

    // Forgets what is known about the buffer: before every new block or limit.
    void restart();

    // bm_search(patterns[slot], buffer, end, end_cuts_line), given the same
    // patterns, buffer and end as every call since restart().
    bool search(std::vector<bm_pattern>& patterns, std::size_t slot, const unsigned char* buffer,
                std::int64_t end, bool end_cuts_line);

private:
    literal_set_finder literal_set_;
    multi_search nibble_filter_;
    bool use_literal_set_ = false;
};

}  // namespace zorafind
