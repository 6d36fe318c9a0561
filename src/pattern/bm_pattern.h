#pragma once
// Compiled search patterns and the Boyer-Moore search step.
//
// A pattern holds no newline; when compiled with case folding it holds no
// ASCII lower-case letter. Its tables never change after compilation; only
// resume_pos and match_pending move while files are searched.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/search_plan.h"

namespace zorafind {

// How a failed search leaves resume_pos.
enum class stop_rule {
    exact,  // where bm_search leaves it
    // No later than where bm_search leaves it, at a position from which the
    // same occurrences come next, with what it takes to work the exact one
    // out (settle_stop, bm_walk.h) while the bytes searched are still there.
    lazy,
    // At the first window the search did not rule out, for where nothing
    // reported depends on the exact position.
    any,
};

// A failed search whose stop is not worked out yet: it searched buffer up
// to end from a start that lies between from and from_ceiling (the same
// when the search before it stopped exactly), and was made again repeats
// more times on the same bytes, each from where the one before stopped (as
// the passes over a block search a pattern that found nothing again).
struct pending_stop {
    const unsigned char* buffer;
    std::int64_t from;
    std::int64_t from_ceiling;
    std::int64_t end;
    bool end_cuts_line;
    std::int64_t repeats = 0;
};

struct bm_pattern {
    // Bad-character shift per byte value: length - 1 - index of the byte's
    // last occurrence, or length when the byte does not occur.
    std::array<std::int32_t, 256> skip_table{};
    // Good-suffix shift for a mismatch at each pattern index, measured from
    // the mismatching text position. 32 bits wide, so that patterns longer
    // than 32767 bytes cannot overflow it.
    std::vector<std::int32_t> shift_table;
    std::string text;
    std::int64_t length = 0;
    // Buffer position where the next search starts: the first byte of the
    // next candidate window.
    std::int64_t resume_pos = 0;
    bool match_pending = false;
    stop_rule stops = stop_rule::exact;
    // Under stop_rule::lazy, the failed searches since resume_pos was last
    // exact, oldest first; empty when it is exact.
    std::vector<pending_stop> pending;
    // Whether text bytes are folded (ASCII a-z to A-Z) before comparison.
    bool fold_case = false;
    // How the fast search step (fast_search.h) looks for this pattern.
    search_plan plan;
    // Per byte value b, how far a window whose last byte is b (as folded)
    // moves on when b is not the pattern's last byte: the larger of the two
    // table shifts; 0 where it is, and the window is compared further. One
    // look-up where walks are followed back (bm_walk.h) instead of a fold,
    // a test and two; shared by the copies of a compiled pattern, null for
    // an empty one.
    std::shared_ptr<const std::array<std::int32_t, 256>> last_byte_steps;
};

// The byte b as the search compares it: ASCII lower case folded to upper
// case when fold is set; every other byte unchanged.
constexpr unsigned char fold_byte(unsigned char b, bool fold) {
    return (fold && b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 'a' + 'A') : b;
}

// fold_byte as a table of 256 entries, for searches that fold every byte
// they read without a branch per byte.
const unsigned char* fold_table(bool fold);

// Fills skip (256 entries) and shift (text.size() entries) for text, which
// must not be empty.
void build_tables(std::string_view text, std::int32_t* skip, std::int32_t* shift);

// Compiles one piece; upper-cases it first when ignore_case is set. An empty
// piece gives a pattern of length 0, which never matches.
bm_pattern compile_pattern(std::string_view text, bool ignore_case);

// Splits text at newlines and compiles each piece, at most max_patterns of
// them; text beyond is ignored. An empty piece (a leading newline, two
// newlines in a row) takes its slot as a pattern that never matches; a
// trailing newline adds no pattern.
std::vector<bm_pattern> split_patterns(std::string_view text, bool ignore_case,
                                       int max_patterns);

// Searches buffer from pattern.resume_pos for the leftmost occurrence whose
// last byte lies at or before end (inclusive; end may be below resume_pos).
// Found: resume_pos becomes the byte after the occurrence, returns true.
// Not found: returns false, and resume_pos stays where the walk stopped
// (a pending stop is settled first, see bm_walk.h): at
// its old value when not even the first window fits, else at the last
// mismatching byte. An occurrence that starts before that byte and that the
// walk skipped would have to reach past end; so when end_cuts_line (the
// line goes on after end, in bytes the next block holds), resume_pos is
// moved back to the first window that reaches past end, if the walk stopped
// later, but not below its old value. A pattern of length 0 never matches
// and leaves resume_pos alone. Reads buffer bytes only within
// [resume_pos, end].
bool bm_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
               bool end_cuts_line = false);

}  // namespace zorafind
