#pragma once
// The search step for several patterns at once, by the engine that serves
// them fastest: a Vectorscan literal set for many patterns, the nibble
// filter for a few. Every search answers exactly what bm_search would for
// that pattern alone, resume_pos included.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pattern/bm_pattern.h"
#include "pattern/literal_set.h"
#include "pattern/multi_search.h"

namespace zorafind {

// The engine chosen for a set of patterns, compiled: read-only once made,
// and shared by the searches of every thread.
class together_plan {
public:
    // From this many patterns that are not empty on, the literal set is used.
    static constexpr std::size_t LITERAL_SET_MIN_PATTERNS = 6;

    // The plan for patterns, or null when no engine serves them together,
    // and then they are to be searched one by one.
    static std::unique_ptr<const together_plan> compile(const std::vector<bm_pattern>& patterns);

    // How many plans compile() has made in this process, on any thread.
    static long compilations() { return compilations_.load(); }

    const literal_set_database* literal_set() const { return literal_set_.get(); }
    const nibble_plan& nibbles() const { return nibbles_; }

private:
    together_plan() = default;

    std::unique_ptr<const literal_set_database> literal_set_;
    nibble_plan nibbles_;
    static inline std::atomic<long> compilations_{0};
};

// The searches of one thread with a together_plan: the engine's scratch and
// what it has learnt about the block, made once and reused for every file.
class together_search {
public:
    // Takes the patterns to serve, with a plan of its own; false when no
    // engine serves them together.
    bool prepare(const std::vector<bm_pattern>& patterns);

    // Searches with plan from now on, which must outlive the searches. False
    // when the engine cannot give this thread what it needs.
    bool use(const together_plan& plan);

    // Forgets what is known about the buffer: before every new block or limit.
    void restart();

    // bm_search(patterns[slot], buffer, end, end_cuts_line), given the same
    // patterns, buffer and end as every call since restart().
    bool search(std::vector<bm_pattern>& patterns, std::size_t slot, const unsigned char* buffer,
                std::int64_t end, bool end_cuts_line);

private:
    std::unique_ptr<const together_plan> own_;
    literal_set_finder literal_set_;
    multi_search nibble_filter_;
    bool use_literal_set_ = false;
};

}  // namespace zorafind
