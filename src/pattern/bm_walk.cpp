#include "pattern/bm_walk.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace zorafind {
namespace {

// How many window ends the search goes back from the limit, for each step
// of a walk over the whole span, before it follows the walk from the start
// instead: a step of a walk waits for the one before it, a window end looked
// at backwards waits for nothing, so several of them take about as long.
constexpr std::int64_t BACKWARD_PER_WALK_STEP = 4;

// The stop of the walk through each window end, as the search goes back
// from the limit; kept from call to call, so that searches do not allocate
// once it has grown.
std::vector<std::int64_t>& stops_scratch() {
    thread_local std::vector<std::int64_t> stops;
    return stops;
}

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
// between its first window end and the limit; and walks through the same
// window end go on alike. So the stop of the walk through each window end
// follows from the stop through the next window end of its walk, and these
// are found from the limit backwards, one window end after the other, with
// no step waiting for the one before it. Once length window ends in a row
// share their stop, that is where the search stops. Where that takes long
// (long patterns, periodic text), the search's own walk is followed from
// its start until it reaches a window end whose stop is known.
std::int64_t failed_search_stop(const bm_pattern& pattern, const unsigned char* buffer,
                                std::int64_t from, std::int64_t end) {
    const std::int64_t m = pattern.length;
    assert(m > 0);
    const std::int64_t first_end = from + m - 1;
    if (first_end > end) return from;
    const std::int64_t span = end - first_end + 1;
    const std::int64_t looked_back = span / m * BACKWARD_PER_WALK_STEP;
    const std::int64_t lowest = looked_back >= span ? first_end : end - looked_back + 1;
    std::vector<std::int64_t>& scratch = stops_scratch();
    if (scratch.size() < static_cast<std::size_t>(end - lowest + 1))
        scratch.resize(static_cast<std::size_t>(end - lowest + 1));
    std::int64_t* const stop_through = scratch.data();  // indexed by end - window end
    const unsigned char* const fold = fold_table(pattern.fold_case);
    const auto last_byte = static_cast<unsigned char>(pattern.text[static_cast<std::size_t>(m - 1)]);
    const std::int32_t* const skip = pattern.skip_table.data();
    const std::int64_t good = pattern.shift_table[static_cast<std::size_t>(m - 1)];
    std::int64_t stop = -1;
    std::int64_t shared = 0;  // window ends in a row, down to this one, that stop at stop
    for (std::int64_t window_end = end; window_end >= lowest; --window_end) {
        const unsigned char c = fold[buffer[window_end]];
        std::int64_t mismatch = window_end;
        std::int64_t next = 0;
        // bm_window's first test, with the pattern's fields in registers:
        // most window ends go no further.
        if (c != last_byte) [[likely]] {
            const std::int64_t bad = skip[c];
            next = window_end + (bad > good ? bad : good);
        } else {
            [[maybe_unused]] const bool found = bm_window(pattern, buffer, window_end, mismatch, next);
            assert(!found);
        }
        const std::int64_t here = next > end ? mismatch : stop_through[end - next];
        stop_through[end - window_end] = here;
        shared = here == stop ? shared + 1 : 1;
        stop = here;
        if (shared == m) return stop;
    }
    if (lowest == first_end) return stop;
    std::int64_t mismatch = from;
    std::int64_t window_end = first_end;
    while (window_end < lowest) {
        [[maybe_unused]] const bool found = bm_window(pattern, buffer, window_end, mismatch, window_end);
        assert(!found);
    }
    return window_end > end ? mismatch : stop_through[end - window_end];
}

void leave_failed_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                         bool end_cuts_line) {
    if (pattern.length == 0) return;
    const std::int64_t from = pattern.resume_pos;
    if (!pattern.exact_stop) {
        pattern.resume_pos = std::max(from, end_cuts_line ? end - pattern.length + 2 : end + 1);
        return;
    }
    pattern.resume_pos = failed_search_resume(failed_search_stop(pattern, buffer, from, end), from, end,
                                              pattern.length, end_cuts_line);
}

}  // namespace zorafind
