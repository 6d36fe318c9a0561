#include "pattern/bm_walk.h"

#include <algorithm>
#include <cassert>
#include <cstring>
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

// What the walk through each window end comes to, from end down to
// lowest, in through (indexed by end - window end): leave(mismatch) for a
// window end from which the walk leaves the span, else what the next
// window end of its walk comes to; until length of them in a row come to
// the same (agreed_at is then the lowest of them), or at the window end
// settled_at, whose answer is taken as it is (agreed_at is then that); or
// down to the first window end above an occurrence, without agreed_at.
template <class Leave>
backward_stops follow_back_to(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t lowest,
                              std::int64_t end, std::int64_t settled_at, std::vector<std::int64_t>& scratch,
                              Leave leave) {
    const std::int64_t m = pattern.length;
    if (scratch.size() < static_cast<std::size_t>(end - lowest + 1))
        scratch.resize(static_cast<std::size_t>(end - lowest + 1));
    std::int64_t* const through = scratch.data();
    const std::int32_t* const steps = pattern.last_byte_steps->data();
    std::int64_t value = -1;
    std::int64_t shared = 0;  // window ends in a row, down to this one, that come to value
    // Whether the window end's walk meets an occurrence there; else where
    // it mismatched and where its next window ends (bm_window: 1 to length
    // bytes on).
    const auto step_from = [&](std::int64_t window_end, std::int64_t& mismatch, std::int64_t& next) {
        mismatch = window_end;
        // bm_window's first test: most window ends go no further.
        if (const std::int64_t step = steps[buffer[window_end]]; step != 0) [[likely]] {
            next = window_end + step;
            return false;
        }
        return bm_window(pattern, buffer, window_end, mismatch, next);
    };
    // Notes what the window end comes to; true where the walks agree.
    const auto agreed = [&](std::int64_t window_end, std::int64_t here) {
        through[end - window_end] = here;
        shared = here == value ? shared + 1 : 1;
        value = here;
        return shared == m || window_end == settled_at;
    };
    // At an occurrence, no failed search went through the window end, nor
    // through any below it (a forecast looks further down than the
    // searches it is for may have started). Only the last length window
    // ends may leave the span; below them each comes to what its next
    // window end came to, in a loop of its own that keeps to registers
    // (five words' forecasts in the microbenchmark: 37.9 to 34.4 µs; a rare
    // word's lines from a file of a few long lines: 37.9 to 36.3 ms).
    std::int64_t window_end = end;
    std::int64_t mismatch = 0;
    std::int64_t next = 0;
    for (const std::int64_t leaving_low = std::max(lowest, end - m + 1); window_end >= leaving_low; --window_end) {
        if (step_from(window_end, mismatch, next)) return {value, -1, window_end + 1};
        if (agreed(window_end, next > end ? leave(mismatch) : through[end - next]))
            return {value, window_end, window_end};
    }
    for (; window_end >= lowest; --window_end) {
        if (step_from(window_end, mismatch, next)) return {value, -1, window_end + 1};
        assert(next <= end);
        if (agreed(window_end, through[end - next])) return {value, window_end, window_end};
    }
    return {value, -1, lowest};
}

// The stop of the walk through each window end from end down to lowest,
// in stops_scratch(), until length of them in a row share their stop.
backward_stops stops_back_to(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t lowest,
                             std::int64_t end) {
    return follow_back_to(pattern, buffer, lowest, end, -1, stops_scratch(),
                          [](std::int64_t mismatch) { return mismatch; });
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
constexpr std::size_t MOST_PENDING = 256;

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

// Where the first search of p resumes, exactly, on its own buffer, when
// length window ends in a row that share their stop, all at or past the
// latest first window end, settle it without its exact start; else -1.
std::int64_t resume_settled_alone(const bm_pattern& pattern, const pending_stop& p) {
    const std::int64_t m = pattern.length;
    const backward_stops back = stops_back_to(pattern, p.buffer, lowest_to_look_at(p.from + m - 1, p.end, m), p.end);
    if (back.agreed_at >= p.from_ceiling + m - 1 && (!p.end_cuts_line || p.end - m + 2 >= p.from_ceiling))
        return failed_search_resume(back.stop, p.from, p.end, m, p.end_cuts_line);
    return -1;
}

// Where the first search of p resumes, exactly, on its own buffer, from
// its exact start from.
std::int64_t resume_from(const bm_pattern& pattern, const pending_stop& p, std::int64_t from) {
    return failed_search_resume(failed_search_stop(pattern, p.buffer, from, p.end), from, p.end, pattern.length,
                                p.end_cuts_line);
}

// Where the search p resumes after its repeats, given where its first
// search resumed. Each goes on from the stop before; the stops rise to a
// position no walk moves from, mostly in a step or two over the last
// 2 length bytes.
std::int64_t repeated_resume(const bm_pattern& pattern, const pending_stop& p, std::int64_t at) {
    for (std::int64_t repeat = 0; repeat < p.repeats; ++repeat) {
        const std::int64_t next = failed_search_resume(failed_search_stop(pattern, p.buffer, at, p.end), at, p.end,
                                                       pattern.length, p.end_cuts_line);
        if (next == at) break;
        at = next;
    }
    return at;
}

// Where the search of pending[newest] resumes, exactly, on its own buffer,
// after its repeats. Each pending search starts where the one before it
// resumes, which is needed only where its own last window ends leave its
// stop open: from the newest back to the first that settles alone (or the
// oldest, whose start is exact), then forwards, in a loop rather than one
// call per search, however many are pending.
std::int64_t exact_resume(const bm_pattern& pattern, std::size_t newest) {
    const std::vector<pending_stop>& pending = pattern.pending;
    std::size_t k = newest;
    std::int64_t at = -1;
    for (; k > 0 && (at = resume_settled_alone(pattern, pending[k])) < 0; --k) {
    }
    if (k == 0) at = resume_from(pattern, pending[0], pending[0].from);
    at = repeated_resume(pattern, pending[k], at);
    for (std::size_t j = k + 1; j <= newest; ++j) {
        const pending_stop& p = pending[j];
        at = repeated_resume(pattern, p, resume_from(pattern, p, moved(pending[j - 1].buffer, at, p.buffer)));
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

std::int64_t line_mark(const unsigned char* buffer, std::int64_t x) {
    const void* hit = memrchr(buffer, '\n', static_cast<std::size_t>(x + 1));
    return hit ? static_cast<const unsigned char*>(hit) - buffer : x;
}

namespace {

// Patterns up to this long have their stop's line found from the last
// window ends: each window end from which the walk leaves the span costs a
// look at where its search resumes.
constexpr std::int64_t LINE_OF_STOP_MAX_LENGTH = 256;

// line_mark of resume positions up to the end of a search, most of them at
// or after low, given the last newline up to that end: only the bytes from
// low on are looked at for each, those before once at most.
class line_marks {
public:
    line_marks(const unsigned char* buffer, std::int64_t low, std::int64_t last_newline)
        : buffer_(buffer), low_(low), last_newline_(last_newline) {}

    std::int64_t of(std::int64_t x) {
        if (x >= last_newline_) return last_newline_ >= 0 ? last_newline_ : x;
        if (x < low_) return line_mark(buffer_, x);
        if (const void* hit = memrchr(buffer_ + low_, '\n', static_cast<std::size_t>(x - low_ + 1)))
            return static_cast<const unsigned char*>(hit) - buffer_;
        if (!before_known_) {
            const void* hit = low_ > 0 ? memrchr(buffer_, '\n', static_cast<std::size_t>(low_)) : nullptr;
            newline_before_ = hit ? static_cast<const unsigned char*>(hit) - buffer_ : -1;
            before_known_ = true;
        }
        return newline_before_ >= 0 ? newline_before_ : x;
    }

private:
    const unsigned char* buffer_;
    std::int64_t low_;
    std::int64_t last_newline_;
    bool before_known_ = false;
    std::int64_t newline_before_ = -1;  // the last newline before low, or -1
};

// The line mark through each window end, as stops_back_to keeps stops;
// kept from call to call like those.
std::vector<std::int64_t>& mark_scratch() {
    thread_local std::vector<std::int64_t> marks;
    return marks;
}

// Raises pattern.resume_pos to mark, the line mark of its exact resume
// position: that position itself, and the stops settled, where the mark
// can be no other (not a newline, or the search's last byte).
void raise_to_mark(bm_pattern& pattern, const unsigned char* buffer, std::int64_t mark) {
    if (buffer[mark] != '\n' || mark == pattern.pending.back().end) {
        pattern.resume_pos = mark;
        pattern.pending.clear();
        return;
    }
    pattern.resume_pos = std::max(pattern.resume_pos, mark);
}

// Whether raise_to_stop_line may look for the line of p's stop: every start
// in [from, from_ceiling] must resume alike after a stop.
bool stop_line_findable(const bm_pattern& pattern, const pending_stop& p) {
    const std::int64_t m = pattern.length;
    return m <= LINE_OF_STOP_MAX_LENGTH && p.from_ceiling + m - 1 <= p.end &&
           !(p.end_cuts_line && p.end - m + 2 < p.from_ceiling);
}

// Window ends below this one may not lie on the walk's way from every
// start of p; at it, the walk from an exact start begins.
std::int64_t lowest_stop_line_end(const pending_stop& p, std::int64_t m) {
    return std::max(lowest_to_look_at(p.from + m - 1, p.end, m), p.from_ceiling + m - 1);
}

// The line marks through the window ends of p, from its end down to
// lowest, as raise_to_stop_line follows them. With repeats_alike, also
// whether every mark followed is the one the search would come to made
// again any number of times: clears it where one is not.
backward_stops stop_line_back_to(const bm_pattern& pattern, const pending_stop& p, const unsigned char* buffer,
                                 std::int64_t last_newline, std::int64_t lowest, std::int64_t settled_at,
                                 bool* repeats_alike = nullptr) {
    const std::int64_t m = pattern.length;
    const std::int64_t end = p.end;
    const std::int64_t straddling = end - m + 2;
    line_marks marks(buffer, std::max<std::int64_t>(0, end - 2 * m + 2), last_newline);
    pending_stop repeated_for_ever = p;
    repeated_for_ever.repeats = INT64_MAX;
    const auto mark_after_stop = [&](std::int64_t stop) {
        const std::int64_t at = p.end_cuts_line ? std::min(stop, straddling) : stop;
        const std::int64_t mark = marks.of(repeated_resume(pattern, p, at));
        // A search made again from at moves only where its first window fits;
        // the positions it moves to only rise, and their marks with them.
        if (repeats_alike && *repeats_alike && at + m - 1 <= end &&
            marks.of(repeated_resume(pattern, repeated_for_ever, at)) != mark)
            *repeats_alike = false;
        return mark;
    };
    return follow_back_to(pattern, buffer, lowest, end, settled_at, mark_scratch(), mark_after_stop);
}

}  // namespace

// As failed_search_stop goes back from the limit, but what is followed is
// the line mark of where the search and its repeats resume: walks that stop
// at different bytes of one line agree on that much sooner than on the byte.
bool raise_to_stop_line(bm_pattern& pattern, const unsigned char* buffer, std::int64_t last_newline) {
    if (pattern.pending.empty() || pattern.pending.back().buffer != buffer) return false;
    const pending_stop& p = pattern.pending.back();
    if (!stop_line_findable(pattern, p)) return false;
    const std::int64_t m = pattern.length;
    const std::int64_t exact_first_end = p.from == p.from_ceiling ? p.from + m - 1 : -1;
    const backward_stops back =
        stop_line_back_to(pattern, p, buffer, last_newline, lowest_stop_line_end(p, m), exact_first_end);
    if (back.agreed_at < 0) return false;
    raise_to_mark(pattern, buffer, back.stop);
    return true;
}

// The search from the buffer's first byte is the one whose walk may go
// through the most window ends: what is found for it holds for any later
// start whose lowest window end to look at is not above agreed_at (the
// same window ends are followed back, and the first length of them in a
// row that agree are the same ones). Where each mark followed is also the
// mark after any number of repeats, the walks of the search made again
// come to the same marks, and so to the same line.
stop_line_forecast forecast_stop_line(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t end) {
    const std::int64_t m = pattern.length;
    const pending_stop from_first_byte{buffer, 0, 0, end, false};
    if (m == 0 || !stop_line_findable(pattern, from_first_byte)) return {};
    bool repeats_alike = true;
    const backward_stops back = stop_line_back_to(pattern, from_first_byte, buffer, end,
                                                  lowest_stop_line_end(from_first_byte, m), -1, &repeats_alike);
    if (back.agreed_at < 0) return {};
    return {back.stop, back.agreed_at, repeats_alike};
}

bool take_stop_line(bm_pattern& pattern, const unsigned char* buffer, std::int64_t last_newline,
                    const stop_line_forecast& forecast) {
    if (forecast.agreed_at < 0 || pattern.pending.empty()) return false;
    const pending_stop& p = pattern.pending.back();
    // The forecast followed the walks of one search, the line's end the
    // last newline, from any start low enough; where the marks it followed
    // are those of the search made again, of that search and its repeats.
    if (p.buffer != buffer || (p.repeats != 0 && !forecast.repeats_alike) || p.end_cuts_line ||
        last_newline != p.end ||
        !stop_line_findable(pattern, p) || lowest_stop_line_end(p, pattern.length) > forecast.agreed_at)
        return false;
    raise_to_mark(pattern, buffer, forecast.mark);
    return true;
}

}  // namespace zorafind
