#include "reference_scan.h"

namespace zorafind {
namespace {

bool passes_stop(std::vector<bm_pattern>& patterns, const unsigned char* buffer, std::int64_t base,
                 std::int64_t end, match_sink& sink, scan_mode mode, bool& found) {
    bool quiet = false;
    while (!quiet) {
        quiet = true;
        for (auto& p : patterns) {
            if (!p.match_pending) p.match_pending = bm_search(p, buffer, end);
            if (!p.match_pending) continue;
            quiet = false;
            found = true;
            if (mode.status_only) return true;
            sink.report_match(p, base, buffer, end);
            if (mode.list_only) return true;
        }
    }
    return false;
}

std::int64_t carry_from(const std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                        std::int64_t capacity, std::int64_t last) {
    std::int64_t m = last;
    for (const auto& p : patterns)
        if (p.length <= capacity && p.resume_pos <= m) m = p.resume_pos;
    std::int64_t q = m;
    while (q >= 0 && buffer[q] != '\n') --q;
    return q < 0 ? m : q + 1;
}

}  // namespace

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
        // One piece of capacity - carry bytes, however many reads it takes.
        std::int64_t got = 0;
        read_result r;
        do {
            r = source.read(b + carry + got, static_cast<std::size_t>(capacity - carry - got));
            got += r.count;
        } while (r.error == 0 && r.count > 0 && carry + got < capacity);
        outcome.read_error = got == 0 ? r.error : 0;
        const std::int64_t valid = carry + got;
        std::int64_t end = valid - 1;
        if (got > 0)
            for (std::int64_t i = valid - 1; i >= 0; --i)
                if (b[i] == '\n') {
                    end = i;
                    break;
                }
        if (passes_stop(patterns, b, base, end, sink, mode, outcome.found)) return outcome;
        if (got == 0) return outcome;

        std::int64_t start = carry_from(patterns, b, capacity, valid - 1);
        if (start == 0 && valid == capacity && end < valid - 1) {
            end = valid - 1;
            if (passes_stop(patterns, b, base, end, sink, mode, outcome.found)) return outcome;
            start = carry_from(patterns, b, capacity, valid - 1);
        }
        carry = valid - start;
        for (std::int64_t i = 0; i < carry; ++i) b[i] = b[start + i];
        for (auto& p : patterns) p.resume_pos = p.resume_pos - start < 0 ? 0 : p.resume_pos - start;
        base += start;
    }
}

}  // namespace zorafind
