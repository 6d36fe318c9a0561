#include "scan/search_file.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pattern/bm_walk.h"
#include "pattern/fast_search.h"
#include "pattern/pattern_set.h"
#include "platform/cpus.h"
#include "scan/block_reader.h"
#include "scan/carry_start.h"
#include "scan/match_line.h"
#include "scan/map_reader.h"
#include "scan/search_limits.h"
#include "scan/skipping_sink.h"
#include "scan/stop_forecast.h"

namespace zorafind {
namespace {

// Position of the last newline among the bytes of buffer from carry up to
// valid, counted from carry, or -1; from where the newlines are known ahead
// when they are.
std::int64_t last_new_newline(occurrence_oracle* known, const unsigned char* buffer, std::int64_t base,
                              std::int64_t carry, std::int64_t valid) {
    if (known)
        if (const std::int64_t at = known->last_newline(base + carry, base + valid); at != occurrence_oracle::UNKNOWN)
            return at < 0 ? -1 : at - base - carry;
    return last_newline(buffer + carry, valid - carry);
}

// fast_search(pattern, buffer, end, end_cuts_line) answered from where the
// occurrences are known ahead, or nothing when they are not known there.
std::optional<bool> answered_ahead(occurrence_oracle* known, bm_pattern& pattern, std::size_t slot,
                                   const unsigned char* buffer, std::int64_t base, std::int64_t end,
                                   bool end_cuts_line) {
    if (!known || pattern.length == 0 || pattern.plan.use_tables) return std::nullopt;
    const std::int64_t last_start = end - pattern.length + 1;
    std::int64_t at = -1;
    if (last_start >= pattern.resume_pos) {
        const std::int64_t next = known->next_occurrence(slot, base + pattern.resume_pos, base + last_start);
        if (next == occurrence_oracle::UNKNOWN) return std::nullopt;
        if (next >= 0) at = next - base;
    }
    if (at < 0) {
        leave_failed_search(pattern, buffer, end, end_cuts_line);
        return false;
    }
    pattern.resume_pos = at + pattern.length;
    return true;
}

// Repeats passes over the patterns in slot order until a pass finds nothing.
// Returns true when the scan must stop at once (status_only or list_only).
// With the scanner's several-pattern search, the patterns are searched
// together, else one by one.
// end_cuts_line: the line goes on after end, in bytes the next block holds.
// Patterns longer than longest are not searched: no block holds them.
bool run_passes(pattern_scanner& scanner, const unsigned char* buffer,
                std::int64_t base, std::int64_t end, bool end_cuts_line, std::int64_t longest,
                match_sink& sink, scan_mode mode, bool& found) {
    std::vector<bm_pattern>& patterns = scanner.patterns();
    together_search* const multi = scanner.together();
    if (multi) multi->restart();
    // The slots for which what is known ahead left no occurrence in the
    // block: searched again, each fails again without a question, as a
    // failed search never moves its pattern back (lines of big.txt: 20
    // words 113.4 to 106.5 ms, 100 words 862.9 to 772.6 ms).
    std::bitset<MAX_PATTERNS> none_left;
    bool quiet = false;
    while (!quiet) {
        quiet = true;
        for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
            bm_pattern& pattern = patterns[slot];
            if (!pattern.match_pending && pattern.length <= longest) {
                if (slot < none_left.size() && none_left[slot]) {
                    leave_failed_search(pattern, buffer, end, end_cuts_line);
                    continue;
                }
                const std::optional<bool> known =
                    answered_ahead(mode.known_occurrences, pattern, slot, buffer, base, end, end_cuts_line);
                if (known && !*known && slot < none_left.size()) none_left[slot] = true;
                pattern.match_pending = known ? *known
                                        : multi ? multi->search(patterns, slot, buffer, end, end_cuts_line)
                                                : fast_search(pattern, buffer, end, end_cuts_line);
            }
            if (!pattern.match_pending) continue;
            pattern.pending.clear();  // resume_pos is exact after a match
            quiet = false;
            found = true;
            if (mode.status_only) return true;
            pattern.resume_pos = sink.report_match(pattern, base, buffer, end);
            pattern.match_pending = false;
            if (mode.list_only) return true;
        }
    }
    return false;
}

// Before the bytes searched so far move or go.
void settle_stops(std::vector<bm_pattern>& patterns, const unsigned char* buffer) {
    for (auto& pattern : patterns) settle_stop(pattern, buffer);
}

// After every pattern failed to find more before last, the end of a block
// that holds no whole line: bytes to carry would still fill the buffer, so
// each pattern goes on from the first window that reaches past last. Only
// windows the failed searches ruled out are passed over.
void resume_past_block(std::vector<bm_pattern>& patterns, const unsigned char* buffer, std::int64_t last) {
    settle_stops(patterns, buffer);
    for (auto& pattern : patterns)
        if (pattern.length > 0) pattern.resume_pos = std::max(pattern.resume_pos, last - pattern.length + 2);
}

// The buffer now starts start bytes later: every resume_pos moves with it.
void shift_resume(std::vector<bm_pattern>& patterns, std::int64_t start) {
    for (auto& pattern : patterns) pattern.resume_pos = std::max<std::int64_t>(0, pattern.resume_pos - start);
}

}  // namespace

std::int64_t carry_partial_line(std::vector<bm_pattern>& patterns,
                                std::span<unsigned char> buffer, std::int64_t last) {
    assert(last >= 0 && last < static_cast<std::int64_t>(buffer.size()));
    const std::int64_t newline = last_newline(buffer.data(), last + 1);
    const std::int64_t start =
        carry_start(patterns, buffer.data(), static_cast<std::int64_t>(buffer.size()), last, newline,
                    [&](bm_pattern& pattern) { return raise_to_stop_line(pattern, buffer.data(), newline); });
    std::memmove(buffer.data(), buffer.data() + start, static_cast<std::size_t>(last - start + 1));
    shift_resume(patterns, start);
    return last - start + 1;
}

scan_outcome search_file(pattern_scanner& scanner, byte_source& source,
                         match_sink& sink, scan_mode mode, std::span<unsigned char> buffer) {
    return search_file(scanner, source, sink, mode, buffer.size(), buffer);
}

namespace {

// The bytes the scanner looks at in one go. Exact stops need blocks of
// block_size; otherwise where blocks fall changes nothing that is reported,
// and larger ones, as far as area holds them well, cost fewer steps per byte.
std::size_t window_size(bool exact_stops, std::size_t block_size, std::size_t area_size) {
    if (exact_stops) return block_size;
    return std::max(block_size, std::min(LARGEST_WINDOW_SIZE, area_size / 4));
}

// Watches the lengths of the lines as the windows show them.
class line_length_guard {
public:
    explicit line_length_guard(std::int64_t limit) : limit_(limit) {}

    // Whether every line that ends in the window, and the one that goes on
    // past it, has at most limit bytes so far, newline included. base is the
    // file offset of data[0]; newline the position of the window's last
    // newline, or -1. Bytes before the window were looked at before.
    bool fits(const unsigned char* data, std::int64_t valid, std::int64_t base, std::int64_t newline) {
        // Where the line goes on from; before data[0] when it began in a
        // window before, whose bytes after it hold no newline.
        std::int64_t at = line_start_ - base;
        fetch_ahead(data, at, valid);
        for (std::int64_t latest_end = at + limit_ - 1; latest_end < valid - 1; latest_end = at + limit_ - 1) {
            const std::int64_t from = std::max<std::int64_t>(at, 0);
            if (latest_end < from) return false;
            const void* found = memrchr(data + from, '\n', static_cast<std::size_t>(latest_end - from + 1));
            if (!found) return false;
            at = static_cast<const unsigned char*>(found) - data + 1;
            step_back_ = (7 * step_back_ + (latest_end + 1 - at)) / 8;
        }
        line_start_ = base + std::max(at, newline + 1);
        return true;
    }

private:
    // The look-ups below land about limit bytes apart, in bytes that the
    // search has not brought in yet, each waiting for the one before:
    // fetching about where they land first overlaps those waits (a large
    // window of a mapped file lies in memory, not in the cache). Each lands
    // limit bytes past the start of the line the one before found, less how
    // far it looks back to a newline, taken to be as far as of late. A read
    // of a byte brings in its page's address as well, which a prefetch
    // alone does not: prefetches alone left the time as it was.
    void fetch_ahead(const unsigned char* data, std::int64_t at, std::int64_t valid) const {
        constexpr std::int64_t LINE = 64;  // bytes per cache line
        if (limit_ < 64 * LINE) return;
        for (std::int64_t guess = at + limit_ - 1; guess < valid - 1; guess += limit_ - step_back_) {
            if (guess < 2 * LINE) continue;
            static_cast<void>(*static_cast<const volatile unsigned char*>(data + guess));
            __builtin_prefetch(data + guess + LINE);
            __builtin_prefetch(data + guess - LINE);
            __builtin_prefetch(data + guess - 2 * LINE);
        }
    }

    const std::int64_t limit_;
    std::int64_t line_start_ = 0;  // file offset of the line the window's last bytes are on
    std::int64_t step_back_ = 0;   // how far back of late a look-up found its newline
};

// What a scan of the blocks came to.
struct blocks_outcome {
    scan_outcome outcome;
    bool line_too_long = false;  // the guard stopped the scan before this block's passes
};

// The blocks of one file, as reader delivers them: passes over each block,
// then the carry-over to the next. With a guard, stops before the passes of
// a block that holds a line longer than the guard allows.
template <class Reader>
blocks_outcome scan_blocks(pattern_scanner& scanner, Reader& reader, match_sink& sink,
                           scan_mode mode, std::int64_t longest, std::int64_t capacity,
                           line_length_guard* guard) {
    blocks_outcome result;
    scan_outcome& outcome = result.outcome;
    std::vector<bm_pattern>& patterns = scanner.patterns();
    std::int64_t carry = 0;
    std::int64_t carried_newline = -1;  // the last newline among the carried bytes, or -1
    std::int64_t base = 0;
    for (;;) {
        if (reader.will_move()) settle_stops(patterns, reader.window());
        const std::int64_t valid = reader.fill();
        const unsigned char* data = reader.window();
        // No bytes beyond the carried ones: the end of the file, or a failed
        // read, which ends it the same way; the rest is searched whole.
        const bool more = valid > carry;
        // Only the bytes after the carried ones are new to look at.
        // Either every search of the block is answered from what is known
        // ahead, or none: the several-pattern search keeps what it learnt
        // of the block from each of its searches.
        scan_mode block_mode = mode;
        if (mode.known_occurrences && !mode.known_occurrences->knows(base, base + valid))
            block_mode.known_occurrences = nullptr;
        const std::int64_t new_newline = more ? last_new_newline(block_mode.known_occurrences, data, base, carry, valid) : -1;
        const std::int64_t newline = !more ? -1 : new_newline >= 0 ? carry + new_newline : carried_newline;
        std::int64_t end = newline >= 0 ? newline : valid - 1;
        if (guard && !guard->fits(data, valid, base, newline)) {
            result.line_too_long = true;
            return result;
        }
        if (!more) outcome.read_error = reader.error();
        if (run_passes(scanner, data, base, end, more && data[end] != '\n', longest, sink, block_mode,
                       outcome.found))
            return result;
        if (!more) return result;

        const auto raise = [&](bm_pattern& pattern) {
            const auto slot = static_cast<std::size_t>(&pattern - patterns.data());
            if (mode.forecast_stops && newline >= 0 &&
                mode.forecast_stops->raise_to_stop_line(pattern, slot, data, base, newline))
                return true;
            return raise_to_stop_line(pattern, data, newline);
        };
        std::int64_t start = carry_start(patterns, data, longest, valid - 1, newline, raise);
        if (start == 0 && valid == capacity && end < valid - 1) {
            // The unfinished line would fill the whole buffer and leave no room
            // to read: search it as far as the block holds it, like a line with
            // no newline in the block, so that the scan moves on.
            end = valid - 1;
            if (run_passes(scanner, data, base, end, true, longest, sink, block_mode, outcome.found))
                return result;
            start = carry_start(patterns, data, longest, valid - 1, newline, raise);
        }
        if (start == 0 && valid == capacity) {
            resume_past_block(patterns, data, valid - 1);
            start = carry_start(patterns, data, longest, valid - 1, newline, raise);
        }
        if (mode.forecast_stops) mode.forecast_stops->moved_to(base + start);
        shift_resume(patterns, start);
        reader.drop(start);
        carried_newline = newline >= start ? newline - start : -1;
        carry = valid - start;
        base += start;
    }
}

// Hands matches on to sink and counts them.
class counting_sink : public match_sink {
public:
    explicit counting_sink(match_sink& sink) : sink_(sink) {}
    std::int64_t report_match(const bm_pattern& pattern, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override {
        ++count;
        return sink_.report_match(pattern, base, buffer, end);
    }
    std::int64_t count = 0;

private:
    match_sink& sink_;
};

// The longest line with which one pattern's lines come out as they would
// with exact stops, however the blocks fall, or 0 when there is none. The
// lines of one pattern come out in the order of the file, each once at its
// first occurrence, as long as every block holds the end of a line after
// the bytes it kept from before. A block keeps the line in which the
// pattern stopped, which lies at most 2 length - 2 bytes before the block's
// last newline, and the unfinished line after it: with lines of at most
// (block_size - 2 length) / 2 bytes, the next line end always fits.
std::int64_t line_order_limit(const std::vector<bm_pattern>& patterns, scan_mode mode, std::int64_t block_size) {
    if (mode.counting || mode.status_only || mode.list_only || patterns.size() != 1) return 0;
    const std::int64_t m = patterns[0].length;
    if (m == 0) return 0;
    return std::max<std::int64_t>(0, (block_size - 2 * m) / 2);
}

// Starts the scan of a file, and scans it.
blocks_outcome scan_source(pattern_scanner& scanner, byte_source& source, match_sink& sink,
                           scan_mode mode, bool exact_stops, std::size_t block_size,
                           std::span<unsigned char> area, line_length_guard* guard) {
    scanner.start_file(exact_stops ? stop_rule::lazy : stop_rule::any);
    const auto longest = static_cast<std::int64_t>(block_size);
    const std::size_t window = window_size(exact_stops, block_size, area.size());
    const auto capacity = static_cast<std::int64_t>(window);
    // A large file is mapped, its pages set up ahead by threads of their own
    // on other processors (one processor keeps the search). Where it cannot
    // be mapped (no address space under ulimit -v, a file system that does
    // not map), the search reads it.
    const std::unique_ptr<mapped_bytes> mapped = source.expected_size() >= MAP_MIN_SIZE ? source.map() : nullptr;
    if (mapped) {
        const int helpers = std::min(mode.map_helpers, platform::usable_processors() - 1);
        map_reader reader(*mapped, window, helpers);
        mapped_line_sink lines(sink, *mapped, !mode.counting && !mode.status_only && !mode.list_only);
        return scan_blocks(scanner, reader, lines, mode, longest, capacity, guard);
    }
    block_reader reader(source, window, area, sink);
    return scan_blocks(scanner, reader, sink, mode, longest, capacity, guard);
}

}  // namespace

scan_outcome search_file(pattern_scanner& scanner, byte_source& source,
                         match_sink& sink, scan_mode mode, std::size_t block_size,
                         std::span<unsigned char> area) {
    assert(block_size >= 2 && area.size() >= block_size);
    const std::int64_t limit = line_order_limit(scanner.patterns(), mode, static_cast<std::int64_t>(block_size));
    if (limit > 0 && source.rewind()) {
        // First without exact stops, as long as the lines are short enough
        // for that to print the same; at a longer line, again from the start
        // with exact stops, passing over the matches handed on already.
        counting_sink counted(sink);
        line_length_guard guard(limit);
        blocks_outcome first = scan_source(scanner, source, counted, mode, false, block_size, area, &guard);
        if (!first.line_too_long) return first.outcome;
        if (!source.rewind()) {
            first.outcome.read_error = EIO;
            return first.outcome;
        }
        skipping_sink rest(sink, counted.count);
        return scan_source(scanner, source, rest, mode, true, block_size, area, nullptr).outcome;
    }
    // A count is the same whatever the blocks; whether a read error after
    // the first match is met, where the scan stops there, is not.
    const bool exact_stops = !mode.counting || mode.status_only || mode.list_only;
    return scan_source(scanner, source, sink, mode, exact_stops, block_size, area, nullptr).outcome;
}

}  // namespace zorafind
