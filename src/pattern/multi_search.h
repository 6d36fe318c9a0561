#pragma once
// The search step for several patterns at once. Every search answers exactly
// what bm_search would for that pattern alone (match, resume_pos), but the
// windows of all patterns are examined together: a nibble-table filter scans
// the buffer once for all of them, and what one scan learns (where a pattern
// next occurs, or that it does not occur before some position) is kept per
// pattern until its own search asks for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pattern/bm_pattern.h"
#include "pattern/nibble_filter.h"

namespace zorafind {

// What the filter looks for, worked out once for a set of patterns and
// read-only after: any number of searches on any threads may use one.
struct nibble_plan {
    static constexpr std::size_t MAX_SLOTS = 128;

    // The plan for the patterns; false when the filter cannot serve them
    // (fewer than two that are not empty, more than MAX_SLOTS, or no AVX2),
    // and then the patterns are to be searched one by one.
    bool prepare(const std::vector<bm_pattern>& patterns);

    nibble_tables tables;
    std::array<std::array<std::uint8_t, MAX_SLOTS>, NIBBLE_BUCKETS> members{};
    std::array<std::size_t, NIBBLE_BUCKETS> member_count{};
    std::size_t count = 0;
    // Per slot: where in the pattern the bytes the filter looks at begin.
    std::array<std::int64_t, MAX_SLOTS> offset{};
};

// The searches of one thread with a nibble_plan.
class multi_search {
public:
    static constexpr std::size_t MAX_SLOTS = nibble_plan::MAX_SLOTS;

    // Takes the patterns to serve, with a plan of its own; false when
    // nibble_plan::prepare refuses them.
    bool prepare(const std::vector<bm_pattern>& patterns);

    // Searches with plan from now on, which must outlive the searches.
    void use(const nibble_plan& plan);

    // Forgets what is known about the buffer: before every new block or limit.
    void restart();

    // Once the filter has found this many occurrences in a block, on average
    // one in fewer than DENSE_BYTES from its start, the patterns occur so
    // densely that searching them one by one is faster, and the rest of the
    // block is searched so.
    static constexpr int DENSE_AFTER_HITS = 8;
    static constexpr std::int64_t DENSE_BYTES = 512;

    // bm_search(patterns[slot], buffer, end, end_cuts_line), resume_pos
    // included, given the same patterns, buffer and end as every call since
    // restart().
    bool search(std::vector<bm_pattern>& patterns, std::size_t slot, const unsigned char* buffer,
                std::int64_t end, bool end_cuts_line);

private:
    // Runs the filter from the first position some pattern still has to
    // examine up to the next occurrence of any of them; what it learns goes
    // to known_ and occurs_at_known_.
    void scan_to_next_occurrence(std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                                 std::int64_t end);
    bool occurrences_at(std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                        std::int64_t end, std::int64_t piece, unsigned buckets);
    std::int64_t frontier(const bm_pattern& p, std::size_t slot) const;
    bool open(const bm_pattern& p, std::size_t slot, std::int64_t end) const;

    nibble_plan own_;
    const nibble_plan* plan_ = nullptr;
    // Per slot: no occurrence starts in [resume_pos, known_); when
    // occurs_at_known_, one starts at known_ (and known_ >= resume_pos).
    std::array<std::int64_t, MAX_SLOTS> known_{};
    std::array<bool, MAX_SLOTS> occurs_at_known_{};
    // Occurrences the filter found since restart(), and whether the patterns
    // are searched one by one for the rest of the block.
    std::int64_t hits_ = 0;
    bool one_by_one_ = false;
};

}  // namespace zorafind
