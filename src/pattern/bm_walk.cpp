#include "pattern/bm_walk.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace zorafind {
namespace {

// Spans whose first window ends at most this many times the pattern length
// before the limit are walked from their start: the shortcut would walk
// about as far.
constexpr std::int64_t DIRECT_WALK_LENGTHS = 16;
// How many pattern lengths before the limit the shortcut first looks (walks
// begun closer seldom meet before it), and at most: walks that have not met
// by then seldom meet at all (in periodic text they never do).
constexpr std::int64_t FIRST_LOOK_BACK = 4;
constexpr std::int64_t LAST_LOOK_BACK = 256;

// Where the walk through window_end stops; every window on the way
// mismatches.
std::int64_t walk_stop(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t window_end,
                       std::int64_t end) {
    std::int64_t mismatch = window_end;
    std::int64_t next = window_end;
    while (window_end <= end) {
        [[maybe_unused]] const bool found = bm_window(pattern, buffer, window_end, mismatch, next);
        assert(!found);
        window_end = next;
    }
    return mismatch;
}

// Walks that go through the same window end go on alike from there: the
// stop of the walk through each window end seen, as an offset from the
// search's start, indexed by end - window end.
class stop_memo {
public:
    stop_memo(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t from, std::int64_t end)
        : pattern_(pattern), buffer_(buffer), from_(from), end_(end), stops_(scratch(STOPS)), path_(scratch(PATH)) {}

    // Makes room for window ends down to earliest.
    void reach(std::int64_t earliest) {
        const auto size = static_cast<std::size_t>(end_ - earliest + 1);
        if (stops_.size() < size) {
            stops_.resize(size);
            path_.resize(size);
        }
        std::fill(stops_.begin() + static_cast<std::ptrdiff_t>(known_), stops_.begin() + static_cast<std::ptrdiff_t>(size), UNKNOWN);
        known_ = std::max(known_, size);
    }

    // Requires reach(window_end) before.
    std::int32_t stop_through(std::int64_t window_end) {
        std::int32_t* const stops = stops_.data();
        std::int32_t* const path = path_.data();
        std::size_t steps = 0;
        std::int64_t mismatch = window_end;
        std::int64_t next = window_end;
        std::int32_t stop;
        for (std::int64_t at = window_end;; at = next) {
            if (at > end_) {
                stop = static_cast<std::int32_t>(mismatch - from_);
                break;
            }
            if (stops[end_ - at] != UNKNOWN) {
                stop = stops[end_ - at];
                break;
            }
            path[steps++] = static_cast<std::int32_t>(end_ - at);
            [[maybe_unused]] const bool found = bm_window(pattern_, buffer_, at, mismatch, next);
            assert(!found);
        }
        for (std::size_t k = 0; k < steps; ++k) stops[path[k]] = stop;
        return stop;
    }

private:
    static constexpr std::int32_t UNKNOWN = -1;
    enum { STOPS, PATH };
    // Kept from call to call, so that searches do not allocate once they have grown.
    static std::vector<std::int32_t>& scratch(int which) {
        thread_local std::vector<std::int32_t> vectors[2];
        return vectors[which];
    }

    const bm_pattern& pattern_;
    const unsigned char* buffer_;
    std::int64_t from_;
    std::int64_t end_;
    std::vector<std::int32_t>& stops_;
    std::vector<std::int32_t>& path_;
    std::size_t known_ = 0;
};

}  // namespace

bm_walk_result bm_walk(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t from,
                       std::int64_t end) {
    assert(pattern.length > 0);
    bm_walk_result result{-1, from};
    std::int64_t next = 0;
    for (std::int64_t window_end = from + pattern.length - 1; window_end <= end; window_end = next) {
        if (bm_window(pattern, buffer, window_end, result.stop, next)) {
            result.found = window_end - pattern.length + 1;
            break;
        }
    }
    return result;
}

// A walk moves its window's last byte on by 1 to length bytes at each step,
// so it goes through one of any length window ends in a row that lie
// between its first window end and the limit. When the walks through each
// of them all stop at the same byte, that is where the search stops;
// otherwise the same is tried further back, and in the end from the start.
std::int64_t failed_search_stop(const bm_pattern& pattern, const unsigned char* buffer,
                                std::int64_t from, std::int64_t end) {
    const std::int64_t m = pattern.length;
    assert(m > 0);
    const std::int64_t first_end = from + m - 1;
    if (first_end > end) return from;
    if (end - first_end <= DIRECT_WALK_LENGTHS * m) return walk_stop(pattern, buffer, first_end, end);
    stop_memo memo(pattern, buffer, from, end);
    for (std::int64_t back = FIRST_LOOK_BACK * m;; back *= 2) {
        const std::int64_t latest = end - back;
        const std::int64_t earliest = latest - m + 1;
        if (earliest <= first_end || back > LAST_LOOK_BACK * m) return walk_stop(pattern, buffer, first_end, end);
        memo.reach(earliest);
        const std::int32_t stop = memo.stop_through(latest);
        bool agreed = true;
        for (std::int64_t at = latest - 1; agreed && at >= earliest; --at) agreed = memo.stop_through(at) == stop;
        if (agreed) return from + stop;
    }
}

void leave_failed_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                         bool end_cuts_line) {
    if (pattern.length == 0) return;
    const std::int64_t from = pattern.resume_pos;
    pattern.resume_pos = failed_search_resume(failed_search_stop(pattern, buffer, from, end), from, end,
                                              pattern.length, end_cuts_line);
}

}  // namespace zorafind
