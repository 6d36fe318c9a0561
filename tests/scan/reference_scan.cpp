/*
 * Searches a source block by block in one buffer, slowly and plainly, and reports matches to the
 * sink. Each round fills the buffer behind the carried bytes, searches up to the last newline,
 * then moves the line where the earliest pattern resumes to the front. The state that survives a
 * round is each pattern's resume_pos, an index into the buffer, and base, the file offset of the
 * buffer's first byte; both shift by the same amount when bytes move. A round that reads nothing
 * searches the carried rest and ends the scan.
 */
#include "reference_scan.h"

#include <algorithm>

namespace zorafind {
namespace {

// Folds to upper case and is applied to the buffer's bytes alone, so a pattern with fold_case must
// already hold its text in upper case.
unsigned char folded(unsigned char b, bool fold) { return fold && b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b; }

// Returns true when the scan is over. Otherwise it goes round the patterns, one match each per
// pass, until a pass finds nothing; this fixes the order of the sink's calls, which is not file
// order.
bool passes_stop(std::vector<bm_pattern>& patterns, const unsigned char* buffer, std::int64_t base,
                 std::int64_t end, bool end_cuts_line, match_sink& sink, scan_mode mode, bool& found) {
    bool quiet = false;
    while (!quiet) {
        quiet = true;
        for (auto& p : patterns) {
            if (!p.match_pending) p.match_pending = reference_bm_search(p, buffer, end, end_cuts_line);
            if (!p.match_pending) continue;
            quiet = false;
            found = true;
            if (mode.status_only) return true;
            p.resume_pos = sink.report_match(p, base, buffer, end);
            p.match_pending = false;
            if (mode.list_only) return true;
        }
    }
    return false;
}

std::int64_t carry_from(const std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                        std::int64_t capacity, std::int64_t last) {
    std::int64_t m = last;
    // Patterns longer than the buffer are left out: they can never fit, and their resume_pos would
    // hold the carry back.
    for (const auto& p : patterns)
        if (p.length > 0 && p.length <= capacity && p.resume_pos <= m) m = p.resume_pos;
    std::int64_t q = m;
    while (q >= 0 && buffer[q] != '\n') --q;
    return q < 0 ? m : q + 1;
}

}  // namespace

bool reference_bm_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                         bool end_cuts_line) {
    const std::int64_t m = pattern.length;
    // An empty pattern would match without moving resume_pos, and a counting scan would never end.
    if (m == 0) return false;
    const auto* text = reinterpret_cast<const unsigned char*>(pattern.text.data());
    const std::int64_t start = pattern.resume_pos;
    std::int64_t step = m - 1;
    std::int64_t p = start;
    for (;;) {
        if (end - p < step) {
            pattern.resume_pos = p;
            // A window starting at end - m + 2 ends one byte past end. With m 5 and end 15 that is
            // 12, covering 12 to 16.
            if (end_cuts_line) pattern.resume_pos = std::min(p, std::max(start, end - m + 2));
            return false;
        }
        p += step;
        std::int64_t j = m - 1;
        while (j >= 0 && text[j] == folded(buffer[p], pattern.fold_case)) {
            --j;
            --p;
        }
        if (j < 0) {
            // p stands one before the match: a match at 3 with m 5 leaves p at 2 and resume_pos at
            // 8, just past it.
            pattern.resume_pos = p + m + 1;
            return true;
        }
        const std::int64_t bad = pattern.skip_table[folded(buffer[p], pattern.fold_case)];
        const std::int64_t good = pattern.shift_table[static_cast<std::size_t>(j)];
        step = bad > good ? bad : good;
    }
}

scan_outcome reference_search_file(std::vector<bm_pattern>& patterns, byte_source& source,
                                   match_sink& sink, scan_mode mode,
                                   std::span<unsigned char> buffer) {
    for (auto& p : patterns) {
        p.match_pending = false;
        p.resume_pos = 0;
    }
    scan_outcome outcome;
    const auto capacity = static_cast<std::int64_t>(buffer.size());
    unsigned char* b = buffer.data();
    std::int64_t carry = 0;
    std::int64_t base = 0;
    for (;;) {
        // One piece of capacity - carry bytes, however many reads it takes;
        // from a live source, reads only until the bytes held hold a newline.
        std::int64_t got = 0;
        std::int64_t looked = 0;  // bytes looked at for a newline
        bool newline = false;
        read_result r;
        do {
            r = source.read(b + carry + got, static_cast<std::size_t>(capacity - carry - got));
            got += r.count;
            for (; looked < carry + got; ++looked)
                if (b[looked] == '\n') newline = true;
        } while (!(source.live() && newline) && r.error == 0 && r.count > 0 && carry + got < capacity);
        // An error that follows some bytes is dropped here; it is reported when the next round
        // reads nothing and fails again.
        outcome.read_error = got == 0 ? r.error : 0;
        const std::int64_t valid = carry + got;
        std::int64_t end = valid - 1;
        if (got > 0)
            for (std::int64_t i = valid - 1; i >= 0; --i)
                if (b[i] == '\n') {
                    end = i;
                    break;
                }
        // More of the file may follow: a limit that is not a newline cuts a line.
        const bool cuts_line = got > 0 && b[end] != '\n';
        if (passes_stop(patterns, b, base, end, cuts_line, sink, mode, outcome.found)) return outcome;
        if (got == 0) return outcome;

        std::int64_t start = carry_from(patterns, b, capacity, valid - 1);
        if (start == 0 && valid == capacity && end < valid - 1) {
            // The unfinished line fills the buffer: it is searched as a piece.
            end = valid - 1;
            if (passes_stop(patterns, b, base, end, true, sink, mode, outcome.found)) return outcome;
            start = carry_from(patterns, b, capacity, valid - 1);
        }
        // The next read needs room, as a read of no bytes would pass for the end of the file. With
        // capacity 16 and a pattern of 6, resume_pos becomes at least 11, so start moves off 0.
        if (start == 0 && valid == capacity) {
            // Still no room to read: every pattern goes on past the block.
            for (auto& p : patterns)
                if (p.length > 0) p.resume_pos = std::max(p.resume_pos, valid - 1 - p.length + 2);
            start = carry_from(patterns, b, capacity, valid - 1);
        }
        carry = valid - start;
        for (std::int64_t i = 0; i < carry; ++i) b[i] = b[start + i];
        // A pattern that resumes on a newline gets start one past it, so the difference is -1 and
        // is raised to 0.
        for (auto& p : patterns) p.resume_pos = p.resume_pos - start < 0 ? 0 : p.resume_pos - start;
        base += start;
    }
}

}  // namespace zorafind
