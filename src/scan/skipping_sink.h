#pragma once
// A sink that passes over the first matches of a search started again from
// an earlier point, because they were handed on before, and hands the rest
// on. Used by one thread at a time, as the sink it wraps.

#include <cstdint>

#include "pattern/bm_pattern.h"
#include "scan/match_line.h"
#include "scan/match_sink.h"

namespace zorafind {

// Passes over the first skip matches, moving the pattern on to the next
// line as a sink that prints lines does, and hands the others on to sink.
class skipping_sink : public match_sink {
public:
    skipping_sink(match_sink& sink, std::int64_t skip) : sink_(sink), skip_(skip) {}
    std::int64_t report_match(const bm_pattern& pattern, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override {
        if (skip_ == 0) return sink_.report_match(pattern, base, buffer, end);
        --skip_;
        return match_line(buffer, pattern.resume_pos - 1, end).last + 1;
    }

private:
    match_sink& sink_;
    std::int64_t skip_;
};

}  // namespace zorafind
