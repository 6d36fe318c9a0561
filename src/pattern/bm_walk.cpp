#include "pattern/bm_walk.h"

#include <cassert>
#include <vector>

namespace zorafind {
namespace {

constexpr std::int64_t UNKNOWN = INT64_MIN;

// Spans whose first window ends at most this many times the pattern length
// before the limit are walked from their start: the shortcut would walk
// about as far.
constexpr std::int64_t DIRECT_WALK_LENGTHS = 16;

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
// stop of the walk through each window end seen, indexed by end - window end.
class stop_memo {
public:
    stop_memo(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t end)
        : pattern_(pattern), buffer_(buffer), end_(end) {
        stops().clear();
    }

    std::int64_t stop_through(std::int64_t window_end) {
        auto& memo = stops();
        if (static_cast<std::int64_t>(memo.size()) < end_ - window_end + 1)
            memo.resize(static_cast<std::size_t>(end_ - window_end + 1), UNKNOWN);
        auto& path = visited();
        path.clear();
        std::int64_t stop = window_end;
        std::int64_t mismatch = window_end;
        std::int64_t next = window_end;
        for (std::int64_t at = window_end;; at = next) {
            if (at > end_) {
                stop = mismatch;
                break;
            }
            if (memo[end_ - at] != UNKNOWN) {
                stop = memo[end_ - at];
                break;
            }
            path.push_back(at);
            [[maybe_unused]] const bool found = bm_window(pattern_, buffer_, at, mismatch, next);
            assert(!found);
        }
        for (const std::int64_t at : path) memo[end_ - at] = stop;
        return stop;
    }

private:
    // Kept from call to call, so that no search allocates once they have grown.
    static std::vector<std::int64_t>& stops() {
        thread_local std::vector<std::int64_t> memo;
        return memo;
    }
    static std::vector<std::int64_t>& visited() {
        thread_local std::vector<std::int64_t> path;
        return path;
    }

    const bm_pattern& pattern_;
    const unsigned char* buffer_;
    std::int64_t end_;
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
    stop_memo memo(pattern, buffer, end);
    for (std::int64_t back = m;; back *= 4) {
        const std::int64_t latest = end - back;
        const std::int64_t earliest = latest - m + 1;
        if (earliest <= first_end) return walk_stop(pattern, buffer, first_end, end);
        const std::int64_t stop = memo.stop_through(latest);
        bool agreed = true;
        for (std::int64_t at = latest - 1; agreed && at >= earliest; --at) agreed = memo.stop_through(at) == stop;
        if (agreed) return stop;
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
