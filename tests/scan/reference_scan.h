#pragma once
// The block scanner in its plain form, kept as the oracle for the fast one:
// one piece of buffer.size() - carry bytes per block (from a live source,
// what reads of that many return until the buffer holds a newline) into one
// buffer, the Boyer-Moore step written out here on its own
// (reference_bm_search) for every pattern, the carried bytes copied to the
// front one by one. Its calls to the sink define what the program prints.

#include <cstdint>
#include <span>
#include <vector>

#include "pattern/bm_pattern.h"
#include "scan/byte_source.h"
#include "scan/match_sink.h"
#include "scan/search_file.h"

namespace zorafind {

// The Boyer-Moore step with the pattern's tables, searching buffer from
// resume_pos for an occurrence that ends at or before end. A failed search
// leaves resume_pos at the last mismatching byte, or where it was when no
// window fits; when end_cuts_line, no later than the first window that
// reaches past end (and not below where it was). An empty pattern never
// matches.
bool reference_bm_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                         bool end_cuts_line);

scan_outcome reference_search_file(std::vector<bm_pattern>& patterns, byte_source& source,
                                   match_sink& sink, scan_mode mode,
                                   std::span<unsigned char> buffer);

}  // namespace zorafind
