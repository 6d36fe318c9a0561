#pragma once
// The search step as the scanner runs it: bm_search's contract exactly, found
// by a vector scan for two rare bytes of the pattern and a plain compare of
// each candidate, or by bm_search itself for long patterns.

#include <cstdint>
#include <string_view>

#include "pattern/bm_pattern.h"
#include "pattern/pair_scan.h"
#include "pattern/search_plan.h"

namespace zorafind {

// Patterns at least this long are searched with their Boyer-Moore tables.
constexpr std::int64_t TABLE_SEARCH_MIN_LENGTH = 1024;

// Plans the search for text (non-empty; upper-cased already when fold).
search_plan plan_search(std::string_view text, bool fold);

// How common byte c is in typical files, 0 the rarest and 255 the most
// common; under fold a letter counts as the commoner of its two cases.
int byte_rank(unsigned char c, bool fold);

// Leftmost start s in [from, last_start] of an occurrence of pattern, or -1,
// found with scan (one of pair_scan.h). Reads buffer bytes only within
// [from, last_start + length - 1].
std::int64_t find_occurrence(const bm_pattern& pattern, const unsigned char* buffer,
                             std::int64_t from, std::int64_t last_start, pair_scan_fn scan);

// Leftmost start s >= from of an occurrence of pattern (non-empty) whose
// last byte lies at or before end, or -1; found as fast_search finds it.
std::int64_t first_occurrence(const bm_pattern& pattern, const unsigned char* buffer,
                              std::int64_t from, std::int64_t end);

// Same contract as bm_search, resume_pos included.
bool fast_search(bm_pattern& pattern, const unsigned char* buffer, std::int64_t end,
                 bool end_cuts_line = false);

}  // namespace zorafind
