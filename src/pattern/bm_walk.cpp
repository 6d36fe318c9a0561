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

// What going back from the limit found.
struct backward_stops {
    std::int64_t stop;       // the stop through the lowest window end looked at
    std::int64_t agreed_at;  // lowest of length window ends in a row sharing stop, or -1
    std::int64_t lowest;     // the lowest window end looked at
};

// The window ends looked at, going back from the limit, for a search whose
// first window ends at first_end: as many as BACKWARD_PER_WALK_STEP for
// each step of a walk over the span, or all of them.
std::int64_t lowest_to_look_at(std::int64_t first_end, std::int64_t end, std::int64_t m) {
    const std::int64_t span = end - first_end + 1;
    const std::int64_t looked_back = span / m * BACKWARD_PER_WALK_STEP;
    return looked_back >= span ? first_end : end - looked_back + 1;
}

// The stop of the walk through each window end from end down to lowest,
// in stop_through (indexed by end - window end), until length of them in a
// row share their stop.
backward_stops stops_back_to(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t lowest,
                             std::int64_t end) {
    const std::int64_t m = pattern.length;
    std::vector<std::int64_t>& scratch = stops_scratch();
    if (scratch.size() < static_cast<std::size_t>(end - lowest + 1))
        scratch.resize(static_cast<std::size_t>(end - lowest + 1));
    std::int64_t* const stop_through = scratch.data();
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
        if (shared == m) return {stop, window_end, window_end};
    }
    return {stop, -1, lowest};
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
    const backward_stops back = stops_back_to(pattern, buffer, lowest_to_look_at(first_end, end, m), end);
    if (back.agreed_at >= 0 || back.lowest == first_end) return back.stop;
    std::int64_t mismatch = from;
    std::int64_t window_end = first_end;
    while (window_end < back.lowest) {
        [[maybe_unused]] const bool found = bm_window(pattern, buffer, window_end, mismatch, window_end);
        assert(!found);
    }
    return window_end > end ? mismatch : stops_scratch()[static_cast<std::size_t>(end - window_end)];
}

namespace {

// Pending stops kept per pattern at most; one more settles them first.
constexpr std::size_t MOST_PENDING = 64;

// The last position the pending search can resume at, on its own buffer.
std::int64_t latest_resume(const pending_stop& p, std::int64_t m) {
    return std::max(p.from_ceiling, p.end_cuts_line ? p.end - m + 2 : p.end);
}

// Position on `to` of the position at on `from_buffer`, where a position
// before to's first byte counts as that byte (as the scanner's carry-over
// moves resume positions).
std::int64_t moved(const unsigned char* from_buffer, std::int64_t at, const unsigned char* to) {
    return std::max<std::int64_t>(0, from_buffer + at - to);
}

std::int64_t exact_resume(const bm_pattern& pattern, std::size_t k);

// Where the first search of pending[k] resumes, exactly, on its own buffer.
std::int64_t first_resume(const bm_pattern& pattern, std::size_t k) {
    const pending_stop& p = pattern.pending[k];
    const std::int64_t m = pattern.length;
    std::int64_t from = p.from;
    if (k > 0) {
        // Length window ends in a row that share their stop, all at or past
        // the latest first window end, settle it without the exact start.
        const backward_stops back = stops_back_to(pattern, p.buffer, lowest_to_look_at(p.from + m - 1, p.end, m), p.end);
        if (back.agreed_at >= p.from_ceiling + m - 1 && (!p.end_cuts_line || p.end - m + 2 >= p.from_ceiling))
            return failed_search_resume(back.stop, p.from, p.end, m, p.end_cuts_line);
        from = moved(pattern.pending[k - 1].buffer, exact_resume(pattern, k - 1), p.buffer);
    }
    return failed_search_resume(failed_search_stop(pattern, p.buffer, from, p.end), from, p.end, m,
                                p.end_cuts_line);
}

// Where the search of pending[k] resumes, exactly, on its own buffer, after
// its repeats. Each goes on from the stop before; the stops rise to a
// position no walk moves from, mostly in a step or two over the last
// 2 length bytes.
std::int64_t exact_resume(const bm_pattern& pattern, std::size_t k) {
    const pending_stop& p = pattern.pending[k];
    std::int64_t at = first_resume(pattern, k);
    for (std::int64_t repeat = 0; repeat < p.repeats; ++repeat) {
        const std::int64_t next = failed_search_resume(failed_search_stop(pattern, p.buffer, at, p.end), at, p.end,
                                                       pattern.length, p.end_cuts_line);
        if (next == at) break;
        at = next;
    }
    return at;
}

// Whether a search of buffer up to end makes the newest pending one again.
bool repeats_newest(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                    bool end_cuts_line) {
    if (pattern.pending.empty()) return false;
    const pending_stop& newest = pattern.pending.back();
    return newest.buffer == buffer && newest.end == end && newest.end_cuts_line == end_cuts_line;
}

}  // namespace

void settle_stop(bm_pattern& pattern, const unsigned char* buffer) {
    if (pattern.pending.empty()) return;
    const std::size_t newest = pattern.pending.size() - 1;
    pattern.resume_pos = moved(pattern.pending[newest].buffer, exact_resume(pattern, newest), buffer);
    pattern.pending.clear();
}

void leave_failed_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                         bool end_cuts_line) {
    if (pattern.length == 0) return;
    const std::int64_t m = pattern.length;
    if (pattern.stops == stop_rule::any) {
        pattern.resume_pos = std::max(pattern.resume_pos, end_cuts_line ? end - m + 2 : end + 1);
        return;
    }
    if (pattern.stops == stop_rule::lazy && repeats_newest(pattern, buffer, end, end_cuts_line)) {
        // Nothing moved the pattern since (a match clears its pending
        // stops): it searches the same bytes again from where it stopped.
        ++pattern.pending.back().repeats;
        return;
    }
    if (pattern.stops == stop_rule::lazy && pattern.pending.size() == MOST_PENDING) settle_stop(pattern, buffer);
    const std::int64_t from = pattern.resume_pos;
    if (pattern.stops == stop_rule::exact || (pattern.pending.empty() && from + m - 1 > end)) {
        pattern.resume_pos =
            failed_search_resume(failed_search_stop(pattern, buffer, from, end), from, end, m, end_cuts_line);
        return;
    }
    // Not even the first window fits: the search stops where it began,
    // exactly or pending as before.
    if (from + m - 1 > end) return;
    const std::int64_t ceiling =
        pattern.pending.empty() ? from
                                : std::max(from, moved(pattern.pending.back().buffer,
                                                       latest_resume(pattern.pending.back(), m), buffer));
    pattern.pending.push_back({buffer, from, ceiling, end, end_cuts_line});
    // The walk's last window ends within length bytes of end, and the stop
    // lies in that window; no occurrence starts from `from` up to there.
    pattern.resume_pos = std::max(from, end - 2 * m + 2);
}

}  // namespace zorafind
