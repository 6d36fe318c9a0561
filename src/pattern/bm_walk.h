#pragma once
// The Boyer-Moore walk of bm_search, step by step, and where a walk that
// finds nothing stops: every search step must leave resume_pos exactly where
// bm_search leaves it, and the scanner's carry-over depends on that position.

#include <cassert>
#include <cstdint>

#include "pattern/bm_pattern.h"

namespace zorafind {

// Compares pattern (non-empty) with the window whose last byte lies at
// window_end, from that byte backwards. A match returns true. A mismatch
// returns false with mismatch the position of the mismatching text byte and
// next_end the last byte of the next window: mismatch plus the larger of the
// two table shifts, 1 to length bytes after window_end. Reads buffer bytes
// only within the window.
inline bool bm_window(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t window_end,
                      std::int64_t& mismatch, std::int64_t& next_end) {
    assert(pattern.length > 0);
    const auto* text = reinterpret_cast<const unsigned char*>(pattern.text.data());
    // A table look-up folds each byte without a branch per byte.
    const unsigned char* fold = fold_table(pattern.fold_case);
    std::int64_t j = pattern.length - 1;
    std::int64_t p = window_end;
    if (const unsigned char last = fold[buffer[p]]; last != text[j]) {
        // Most windows: the last byte differs, the loop below is not needed.
        mismatch = p;
        const std::int64_t bad = pattern.skip_table[last];
        const std::int64_t good = pattern.shift_table[j];
        next_end = p + (bad > good ? bad : good);
        return false;
    }
    while (j >= 0 && text[j] == fold[buffer[p]]) {
        --j;
        --p;
    }
    if (j < 0) return true;
    mismatch = p;
    const std::int64_t bad = pattern.skip_table[fold[buffer[p]]];
    const std::int64_t good = pattern.shift_table[j];
    next_end = p + (bad > good ? bad : good);
    return false;
}

// The walk of bm_search from from up to end: the start of the first (the
// leftmost) occurrence whose last byte lies at or before end, or -1; and
// where the walk stopped: from when not even the first window fits, else the
// last mismatching byte (on a match, the last mismatch before it, or from).
struct bm_walk_result {
    std::int64_t found = -1;
    std::int64_t stop = 0;
};
bm_walk_result bm_walk(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t from,
                       std::int64_t end);

// Where bm_search stops when it finds nothing: from when not even the first
// window fits before end, else the last mismatching byte of its walk.
// Requires that no occurrence of pattern (non-empty) starts in
// [from, end - length + 1]; then the answer is bm_search's, but it is found
// from the last part of the span whenever that settles it. Reads buffer
// bytes only within [from, end].
std::int64_t failed_search_stop(const bm_pattern& pattern, const unsigned char* buffer,
                                std::int64_t from, std::int64_t end);

// resume_pos after a search from `from` that found nothing and stopped at
// stop. When the limit end cuts a line (more of it may follow in the next
// block), an occurrence may still straddle end: the search then resumes no
// later than the first window that reaches past end, so that none is lost.
inline std::int64_t failed_search_resume(std::int64_t stop, std::int64_t from, std::int64_t end,
                                         std::int64_t length, bool end_cuts_line) {
    if (!end_cuts_line) return stop;
    const std::int64_t straddling = end - length + 2 > from ? end - length + 2 : from;
    return stop < straddling ? stop : straddling;
}

// Sets pattern.resume_pos as bm_search does after a search from it that
// finds nothing, which the caller knows: no occurrence starts in
// [resume_pos, end - length + 1]. Under stop_rule::lazy it may instead keep
// the search as pending and set resume_pos no later than the exact position
// (the same occurrences come next from there); under stop_rule::any, at the
// first position where an occurrence may still start: past end when none
// can reach beyond end, else the first window that reaches past it (never
// below the old value).
void leave_failed_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                         bool end_cuts_line);

// Works out pattern's pending stops, if any: resume_pos becomes exactly
// where bm_search would have left it, as a position on buffer (a position
// before buffer's first byte counts as that byte). Requires the bytes of
// every pending search still where they were searched.
void settle_stop(bm_pattern& pattern, const unsigned char* buffer);

// What a carry-over needs of a resume position x on buffer: the last
// newline at or before x, or x itself when no newline precedes it. Positions
// with the same mark keep bytes from the same place; the mark is never past x.
std::int64_t line_mark(const unsigned char* buffer, std::int64_t x);

// Raises pattern.resume_pos to the line_mark of the exact resume position
// of its pending stops (the same occurrences come next from there), where
// that is found without working the exact position out: from the last
// window ends of the newest pending search, which must have searched
// buffer. The stops stay pending, unless the mark can only be that position
// itself (not a newline, or the last byte searched): then they are settled.
// last_newline is the last newline of buffer up to a position at or past
// that search's end, or -1 when there is none. Returns false, changing
// nothing, where the line is not found so.
bool raise_to_stop_line(bm_pattern& pattern, const unsigned char* buffer, std::int64_t last_newline);

// What raise_to_stop_line finds for a failed search, worked out before the
// search is made (on another thread, say): the line mark its pattern is
// left on, and the lowest window end the walks were followed back to.
// agreed_at < 0: nothing was found. repeats_alike: the same holds for the
// search made again, any number of times.
struct stop_line_forecast {
    std::int64_t mark = -1;
    std::int64_t agreed_at = -1;
    bool repeats_alike = false;
};

// The forecast for a failed search of buffer up to end, made once, end the
// last newline of buffer up to there. Reads buffer[0, end] only.
stop_line_forecast forecast_stop_line(const bm_pattern& pattern, const unsigned char* buffer, std::int64_t end);

// raise_to_stop_line, from forecast where it holds for the newest pending
// search (of buffer, made once or, where the forecast's repeats_alike, any
// number of times, up to last_newline, from a start for which
// raise_to_stop_line would follow the walks back no further than
// forecast.agreed_at): then the pattern is left exactly as
// raise_to_stop_line leaves it, and true. Else false, nothing changed.
bool take_stop_line(bm_pattern& pattern, const unsigned char* buffer, std::int64_t last_newline,
                    const stop_line_forecast& forecast);

}  // namespace zorafind
