#include "scan/search_file.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "pattern/fast_search.h"
#include "pattern/together_search.h"

namespace zorafind {
namespace {

// Position of the last newline among the first valid bytes, or -1.
std::int64_t last_newline(const unsigned char* buffer, std::int64_t valid) {
    const void* hit = memrchr(buffer, '\n', static_cast<std::size_t>(valid));
    return hit ? static_cast<const unsigned char*>(hit) - buffer : -1;
}

// Repeats passes over the patterns in slot order until a pass finds nothing.
// Returns true when the scan must stop at once (status_only or list_only).
// With multi, the patterns are searched together, else one by one.
// end_cuts_line: the line goes on after end, in bytes the next block holds.
// Patterns longer than longest are not searched: no block holds them.
bool run_passes(std::vector<bm_pattern>& patterns, together_search* multi, const unsigned char* buffer,
                std::int64_t base, std::int64_t end, bool end_cuts_line, std::int64_t longest,
                match_sink& sink, scan_mode mode, bool& found) {
    if (multi) multi->restart();
    bool quiet = false;
    while (!quiet) {
        quiet = true;
        for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
            bm_pattern& pattern = patterns[slot];
            if (!pattern.match_pending && pattern.length <= longest)
                pattern.match_pending = multi ? multi->search(patterns, slot, buffer, end, end_cuts_line)
                                              : fast_search(pattern, buffer, end, end_cuts_line);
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
// newline precedes it. Patterns longer than longest hold nothing back.
std::int64_t carry_start(const std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                         std::int64_t longest, std::int64_t last) {
    std::int64_t earliest = last;
    for (const auto& pattern : patterns)
        if (pattern.length > 0 && pattern.length <= longest && pattern.resume_pos <= earliest)
            earliest = pattern.resume_pos;
    const void* newline = memrchr(buffer, '\n', static_cast<std::size_t>(earliest + 1));
    return newline ? static_cast<const unsigned char*>(newline) - buffer + 1 : earliest;
}

// After every pattern failed to find more before last, the end of a block
// that holds no whole line: bytes to carry would still fill the buffer, so
// each pattern goes on from the first window that reaches past last. Only
// windows the failed searches ruled out are passed over.
void resume_past_block(std::vector<bm_pattern>& patterns, std::int64_t last) {
    for (auto& pattern : patterns)
        if (pattern.length > 0) pattern.resume_pos = std::max(pattern.resume_pos, last - pattern.length + 2);
}

// The buffer now starts start bytes later: every resume_pos moves with it.
void shift_resume(std::vector<bm_pattern>& patterns, std::int64_t start) {
    for (auto& pattern : patterns) pattern.resume_pos = std::max<std::int64_t>(0, pattern.resume_pos - start);
}

// The file as a window of at most block_size bytes sliding over area. Bytes
// ahead of the window are read in as large pieces as area holds; the window
// only moves until fewer than block_size bytes lie ahead of its start, and
// then its bytes move to just before the read position, which is page-aligned
// when area has room for that (reads into memory just past a page boundary
// copy several times slower on some processors).
class block_reader {
public:
    block_reader(byte_source& source, std::size_t block_size, std::span<unsigned char> area)
        : source_(source), area_(area.data()), size_(static_cast<std::int64_t>(area.size())),
          block_(static_cast<std::int64_t>(block_size)), read_at_(aligned_read_position()) {}

    // Makes the window hold as much of the next block_size bytes as the file
    // has, reading as needed; returns how many it holds.
    std::int64_t fill() {
        if (filled_ - window_ < block_ && !ended_) refill();
        return std::min(block_, filled_ - window_);
    }
    unsigned char* window() const { return area_ + window_; }
    // Drops the window's first count bytes.
    void drop(std::int64_t count) { window_ += count; }
    int error() const { return error_; }

private:
    std::int64_t aligned_read_position() const {
        if (size_ < 2 * block_ + static_cast<std::int64_t>(MEMORY_PAGE_SIZE)) return 0;
        const auto address = reinterpret_cast<std::uintptr_t>(area_) + static_cast<std::uintptr_t>(block_);
        return block_ + static_cast<std::int64_t>((MEMORY_PAGE_SIZE - address % MEMORY_PAGE_SIZE) % MEMORY_PAGE_SIZE);
    }

    void refill() {
        const std::int64_t kept = filled_ - window_;
        const std::int64_t to = std::max<std::int64_t>(0, read_at_ - kept);
        std::memmove(area_ + to, area_ + window_, static_cast<std::size_t>(kept));
        window_ = to;
        filled_ = to + kept;
        while (filled_ - window_ < block_ && !ended_) {
            const read_result got = source_.read(area_ + filled_, static_cast<std::size_t>(size_ - filled_));
            filled_ += got.count;
            error_ = got.error;
            ended_ = got.error != 0 || got.count == 0;
        }
    }

    byte_source& source_;
    unsigned char* const area_;
    const std::int64_t size_;
    const std::int64_t block_;
    const std::int64_t read_at_;
    std::int64_t window_ = 0;
    std::int64_t filled_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace

std::int64_t carry_partial_line(std::vector<bm_pattern>& patterns,
                                std::span<unsigned char> buffer, std::int64_t last) {
    assert(last >= 0 && last < static_cast<std::int64_t>(buffer.size()));
    const std::int64_t start =
        carry_start(patterns, buffer.data(), static_cast<std::int64_t>(buffer.size()), last);
    std::memmove(buffer.data(), buffer.data() + start, static_cast<std::size_t>(last - start + 1));
    shift_resume(patterns, start);
    return last - start + 1;
}

scan_outcome search_file(std::vector<bm_pattern>& patterns, byte_source& source,
                         match_sink& sink, scan_mode mode, std::span<unsigned char> buffer) {
    return search_file(patterns, source, sink, mode, buffer.size(), buffer);
}

namespace {

// The bytes the scanner looks at in one go. Exact stops need blocks of
// block_size; otherwise where blocks fall changes nothing that is reported,
// and larger ones, as far as area holds them well, cost fewer steps per byte.
std::size_t window_size(scan_mode mode, std::size_t block_size, std::size_t area_size) {
    if (mode.exact_stops) return block_size;
    return std::max(block_size, std::min(LARGEST_WINDOW_SIZE, area_size / 4));
}

}  // namespace

scan_outcome search_file(std::vector<bm_pattern>& patterns, byte_source& source,
                         match_sink& sink, scan_mode mode, std::size_t block_size,
                         std::span<unsigned char> area) {
    assert(block_size >= 2 && area.size() >= block_size);
    for (auto& pattern : patterns) {
        pattern.match_pending = false;
        pattern.resume_pos = 0;
        pattern.exact_stop = mode.exact_stops;
    }
    scan_outcome outcome;
    const auto longest = static_cast<std::int64_t>(block_size);
    const auto capacity = static_cast<std::int64_t>(window_size(mode, block_size, area.size()));
    block_reader reader(source, static_cast<std::size_t>(capacity), area);
    together_search together;
    together_search* const multi = together.prepare(patterns) ? &together : nullptr;
    std::int64_t carry = 0;
    std::int64_t base = 0;
    for (;;) {
        const std::int64_t valid = reader.fill();
        const unsigned char* data = reader.window();
        // No bytes beyond the carried ones: the end of the file, or a failed
        // read, which ends it the same way; the rest is searched whole.
        const bool more = valid > carry;
        std::int64_t end = valid - 1;
        if (more) {
            const std::int64_t newline = last_newline(data, valid);
            if (newline >= 0) end = newline;
        }
        if (!more) outcome.read_error = reader.error();
        if (run_passes(patterns, multi, data, base, end, more && data[end] != '\n', longest, sink, mode,
                       outcome.found))
            return outcome;
        if (!more) return outcome;

        std::int64_t start = carry_start(patterns, data, longest, valid - 1);
        if (start == 0 && valid == capacity && end < valid - 1) {
            // The unfinished line would fill the whole buffer and leave no room
            // to read: search it as far as the block holds it, like a line with
            // no newline in the block, so that the scan moves on.
            end = valid - 1;
            if (run_passes(patterns, multi, data, base, end, true, longest, sink, mode, outcome.found))
                return outcome;
            start = carry_start(patterns, data, longest, valid - 1);
        }
        if (start == 0 && valid == capacity) {
            resume_past_block(patterns, valid - 1);
            start = carry_start(patterns, data, longest, valid - 1);
        }
        shift_resume(patterns, start);
        reader.drop(start);
        carry = valid - start;
        base += start;
    }
}

}  // namespace zorafind
