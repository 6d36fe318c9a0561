#pragma once
// The patterns of a run, split into what they are and what a search holds.
//
// A pattern_set is compiled once, before the first file, and read-only
// after: every thread may read it at once. A pattern_scanner belongs to one
// thread and holds everything a search changes: each pattern's cursor
// (resume_pos, match_pending, its pending stops) and the several-pattern
// engine's scratch and buffers, made once and reset at each file.

#include <memory>
#include <vector>

#include "pattern/bm_pattern.h"
#include "pattern/together_search.h"

namespace zorafind {

class pattern_set {
public:
    // Compiles the engines that search patterns together, where one serves
    // them.
    explicit pattern_set(std::vector<bm_pattern> patterns);

    // As compiled: every cursor at the start.
    const std::vector<bm_pattern>& patterns() const { return patterns_; }
    // The engine for searching them together, or null: one by one.
    const together_plan* together() const { return together_.get(); }

private:
    std::vector<bm_pattern> patterns_;
    std::unique_ptr<const together_plan> together_;
};

class pattern_scanner {
public:
    // set must outlive the scanner.
    explicit pattern_scanner(const pattern_set& set);

    // Every cursor back at the start of a file, failed searches leaving their
    // stops as stops says.
    void start_file(stop_rule stops);

    // The patterns in slot order, with this scanner's cursors.
    std::vector<bm_pattern>& patterns() { return patterns_; }
    // The several-pattern search, or null when they are searched one by one.
    together_search* together() { return together_ok_ ? &together_ : nullptr; }

private:
    std::vector<bm_pattern> patterns_;
    together_search together_;
    bool together_ok_ = false;
};

}  // namespace zorafind
