#include "scan/search_file.h"

#include <algorithm>
#include <cstring>

namespace zorafind {
namespace {

// Position of the last newline among the first valid bytes, or -1.
std::int64_t last_newline(const unsigned char* buffer, std::int64_t valid) {
    const void* hit = memrchr(buffer, '\n', static_cast<std::size_t>(valid));
    return hit ? static_cast<const unsigned char*>(hit) - buffer : -1;
}

// Repeats passes over the patterns in slot order until a pass finds nothing.
// Returns true when the scan must stop at once (status_only or list_only).
bool run_passes(std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                std::int64_t base, std::int64_t end, match_sink& sink, scan_mode mode,
                bool& found) {
    bool quiet = false;
    while (!quiet) {
        quiet = true;
        for (auto& pattern : patterns) {
            if (!pattern.match_pending) pattern.match_pending = bm_search(pattern, buffer, end);
            if (!pattern.match_pending) continue;
            quiet = false;
            found = true;
            if (mode.status_only) return true;
            sink.report_match(pattern, base, buffer, end);
            if (mode.list_only) return true;
        }
    }
    return false;
}

// First byte that must be kept for the next block: the start of the line in
// which the earliest pattern resumes, or that resume position itself when no
// newline precedes it.
std::int64_t carry_start(const std::vector<bm_pattern>& patterns,
                         std::span<const unsigned char> buffer, std::int64_t last) {
    std::int64_t earliest = last;
    const auto capacity = static_cast<std::int64_t>(buffer.size());
    for (const auto& pattern : patterns)
        if (pattern.length <= capacity && pattern.resume_pos <= earliest)
            earliest = pattern.resume_pos;
    std::int64_t q = earliest;
    while (q >= 0 && buffer[q] != '\n') --q;
    return q < 0 ? earliest : q + 1;
}

std::int64_t move_carry(std::vector<bm_pattern>& patterns, std::span<unsigned char> buffer,
                        std::int64_t start, std::int64_t last) {
    const std::int64_t carry = last - start + 1;
    std::memmove(buffer.data(), buffer.data() + start, static_cast<std::size_t>(carry));
    for (auto& pattern : patterns) pattern.resume_pos = std::max<std::int64_t>(0, pattern.resume_pos - start);
    return carry;
}

}  // namespace

std::int64_t carry_partial_line(std::vector<bm_pattern>& patterns,
                                std::span<unsigned char> buffer, std::int64_t last) {
    return move_carry(patterns, buffer, carry_start(patterns, buffer, last), last);
}

scan_outcome search_file(std::vector<bm_pattern>& patterns, byte_source& source,
                         match_sink& sink, scan_mode mode, std::span<unsigned char> buffer) {
    for (auto& pattern : patterns) {
        pattern.match_pending = false;
        pattern.resume_pos = 0;
    }
    scan_outcome outcome;
    const auto capacity = static_cast<std::int64_t>(buffer.size());
    unsigned char* const data = buffer.data();
    std::int64_t carry = 0;
    std::int64_t base = 0;
    for (;;) {
        const read_result got = source.read(data + carry, buffer.size() - carry);
        // A failed read ends the file like its end would: what was read before
        // it is still searched.
        outcome.read_error = got.error;
        const bool more = got.error == 0 && got.count > 0;
        const std::int64_t valid = carry + (more ? got.count : 0);
        std::int64_t end = valid - 1;
        if (more) {
            const std::int64_t newline = last_newline(data, valid);
            if (newline >= 0) end = newline;
        }
        if (run_passes(patterns, data, base, end, sink, mode, outcome.found)) return outcome;
        if (!more) return outcome;

        std::int64_t start = carry_start(patterns, buffer, valid - 1);
        if (start == 0 && valid == capacity && end < valid - 1) {
            // The unfinished line would fill the whole buffer and leave no room
            // to read: search it as far as the block holds it, like a line with
            // no newline in the block, so that the scan moves on.
            end = valid - 1;
            if (run_passes(patterns, data, base, end, sink, mode, outcome.found)) return outcome;
            start = carry_start(patterns, buffer, valid - 1);
        }
        carry = move_carry(patterns, buffer, start, valid - 1);
        base += start;
    }
}

}  // namespace zorafind
