#pragma once
// The hand-off between the scanner and whatever turns matches into output.

#include <cstdint>

#include "pattern/bm_pattern.h"

namespace zorafind {

class match_sink {
public:
    virtual ~match_sink() = default;
    // Called for a pattern that was just found: its resume_pos is the byte
    // after the occurrence. base is the file offset of buffer[0] and end the
    // current search limit (inclusive); buffer may be readable only where
    // match_line reads it for the occurrence's line. Returns the sink's
    // verdict: where the pattern's search goes on, in [resume_pos, end + 1];
    // the scanner moves the pattern there.
    virtual std::int64_t report_match(const bm_pattern& pattern, std::int64_t base,
                                      const unsigned char* buffer, std::int64_t end) = 0;
    // Whether what was reported since the last flush_reported may still be
    // held on its way to its reader (in a buffer). The scanner flushes it
    // before it reads input that may keep it waiting.
    virtual bool holds_reported() const { return false; }
    virtual void flush_reported() {}
};

}  // namespace zorafind
