/*
 * Runs one scan case through the reference scanner once and the fast scanner three times, and
 * turns the first disagreement into text. Each run gets a fresh source and a fresh recording sink,
 * so the recorded calls and the outcome are what is compared. The fast runs share one scanner and
 * its patterns, so cursors left by one run are there when the next begins. How strictly calls are
 * compared depends on the case: by occurrences per slot when counting, by printed content for one
 * pattern or a mapping, and field by field otherwise.
 */
#include "scan_compare.h"

#include <algorithm>
#include <cassert>
#include <sstream>
#include <tuple>

#include "reference_scan.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

struct run_result {
    std::vector<recorded_match> calls;
    scan_outcome outcome;
};

// Keeps the order of the needles, so a slot number means the same needle in both scanners'
// records.
std::vector<bm_pattern> compile_all(const scan_case& c) {
    std::vector<bm_pattern> patterns;
    for (const auto& n : c.needles) patterns.push_back(compile_pattern(n, c.fold));
    return patterns;
}

// The fast scanner's source maps when the case says so, announcing a size
// large enough; the plain one then reads what the mapping keeps. patterns
// are those the scan moves, whose slots the sink records.
template <class Scan>
run_result run(const scan_case& c, std::size_t chunk, bool fast, std::vector<bm_pattern>& patterns, Scan scan) {
    // With shrinks_to 100 the plain scanner is given the first 100 bytes as its whole data, while
    // the fast one gets the full data and a mapping that has shrunk to 100.
    memory_source source(fast || !c.mapped ? c.data : c.data.substr(0, c.shrinks_to), chunk, c.fail_errno,
                         fast && c.rewindable, fast && c.mapped ? MAP_MIN_SIZE : 0, fast && c.mapped,
                         c.shrinks_to);
    if (!c.live_pieces.empty()) source.deliver_in_pieces(c.live_pieces);
    // The sink finds a slot by the distance of the reported pattern from the start of this vector,
    // so the vector must not be reallocated during the scan.
    recording_sink sink(patterns, c.counting);
    run_result r;
    r.outcome = scan(source, sink);
    r.calls = std::move(sink.matches);
    return r;
}

std::string describe(const scan_case& c) {
    std::ostringstream os;
    os << "block " << c.block << " fold " << c.fold << " counting " << c.counting << " status "
       << c.mode.status_only << " list " << c.mode.list_only
       << " chunk " << c.read_chunk
       << " area_extra " << c.area_extra << " fail " << c.fail_errno << " rewindable " << c.rewindable
       << " mapped " << c.mapped << " shrinks to " << c.shrinks_to << " live pieces " << c.live_pieces.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(c.live_pieces.size(), 40); ++i)
        os << (i ? "," : " ") << c.live_pieces[i];
    os << " data size "
       << c.data.size() << " needles:";
    for (const auto& n : c.needles) os << " '" << n << "'";
    if (c.data.size() <= 400) os << " data '" << c.data << "'";
    return os.str();
}

// Shortens long text to its first and last 60 bytes: 200 bytes come out as 60, three dots and 60.
std::string shown(const std::string& text) {
    return text.size() <= 120 ? text : text.substr(0, 60) + "..." + text.substr(text.size() - 60);
}

// Empty when the number of calls, found and read_error agree. The number of calls comes first and
// hides a difference in the other two.
std::string outcome_difference(const run_result& want, const run_result& got) {
    std::ostringstream os;
    if (want.calls.size() != got.calls.size())
        os << "calls: want " << want.calls.size() << ", got " << got.calls.size();
    else if (want.outcome.found != got.outcome.found || want.outcome.read_error != got.outcome.read_error)
        os << "outcome: want found " << want.outcome.found << " error " << want.outcome.read_error
           << ", got found " << got.outcome.found << " error " << got.outcome.read_error;
    return os.str();
}

// File offsets of each slot's matches, in the order they were found.
std::vector<std::vector<std::int64_t>> matches_by_slot(const run_result& r) {
    std::vector<std::vector<std::int64_t>> by_slot;
    for (const recorded_match& m : r.calls) {
        // Grows on demand, so slots after the last one that matched have no entry and two runs may
        // give vectors of different sizes.
        if (by_slot.size() <= m.slot) by_slot.resize(m.slot + 1);
        by_slot[m.slot].push_back(m.match_start);
    }
    return by_slot;
}

// What is printed when only a count comes out: it takes in every occurrence
// of every pattern.
std::string counted_difference(const run_result& want, const run_result& got) {
    // The totals are equal once this passes, but their split may still differ: slots with 2 and 1
    // matches against 1 and 2 are told apart below.
    if (auto d = outcome_difference(want, got); !d.empty()) return d;
    const auto wanted = matches_by_slot(want);
    const auto found = matches_by_slot(got);
    if (wanted == found) return {};
    for (std::size_t slot = 0; slot < std::max(wanted.size(), found.size()); ++slot) {
        // A slot that one run never reached counts as one with no matches.
        const auto w = slot < wanted.size() ? wanted[slot] : std::vector<std::int64_t>{};
        const auto g = slot < found.size() ? found[slot] : std::vector<std::int64_t>{};
        for (std::size_t i = 0; i < std::min(w.size(), g.size()); ++i)
            if (w[i] != g[i])
                return "slot " + std::to_string(slot) + " match " + std::to_string(i) + ": want offset " +
                       std::to_string(w[i]) + ", got " + std::to_string(g[i]);
        if (w.size() != g.size())
            return "slot " + std::to_string(slot) + ": want " + std::to_string(w.size()) + " matches, got " +
                   std::to_string(g.size());
    }
    return {};
}

// What a call prints, apart from where the block it came in lay.
auto printed(const recorded_match& m) { return std::tie(m.slot, m.match_start, m.line_start, m.text); }

std::string first_difference(const run_result& want, const run_result& got, const scan_case& c) {
    // Status and list scans stop early even when counting, so they take the strict path below.
    if (c.counting && !c.mode.status_only && !c.mode.list_only) return counted_difference(want, got);
    std::ostringstream os;
    // The calls both runs have are compared before their number, so a missing call in the middle
    // shows as the first call that differs, not just as a wrong total.
    const std::size_t n = std::min(want.calls.size(), got.calls.size());
    for (std::size_t i = 0; i < n; ++i) {
        const recorded_match& w = want.calls[i];
        const recorded_match& g = got.calls[i];
        // Where the strict comparison applies, base, resume_pos and end must agree too, so the
        // fast scanner has to place its blocks as the plain one does.
        if (c.needles.size() == 1 || c.mapped ? printed(w) == printed(g) : w == g) continue;
        os << "call " << i << ": want slot " << w.slot << " base " << w.base << " resume "
           << w.resume_pos << " end " << w.end << " '" << shown(w.text) << "', got slot " << g.slot
           << " base " << g.base << " resume " << g.resume_pos << " end " << g.end << " '"
           << shown(g.text) << "'";
        return os.str();
    }
    return outcome_difference(want, got);
}

}  // namespace

std::string scan_difference(const scan_case& c) {
    const pattern_set set(compile_all(c));
    pattern_scanner scanner(set);
    return scan_difference(c, scanner);
}

std::string scan_difference(const scan_case& c, pattern_scanner& scanner) {
    assert(!(c.mapped && c.fail_errno));
    // A live case must leave read_chunk unlimited, or the fast scanner's reads would be cut where
    // the plain one's are not.
    assert(c.live_pieces.empty() || (!c.rewindable && !c.mapped && c.read_chunk == SIZE_MAX));
    scan_mode mode = c.mode;
    mode.counting = c.counting;
    std::vector<unsigned char> buffer(c.block);
    std::vector<bm_pattern> plain = compile_all(c);
    // The plain run takes c.mode as it stands, since the reference scanner looks at status_only
    // and list_only but not at counting. Its sink is told about counting through the case.
    const run_result want = run(c, SIZE_MAX, false, plain, [&](auto& source, auto& sink) {
        return reference_search_file(plain, source, sink, c.mode, buffer);
    });
    std::vector<unsigned char> area(c.block + c.area_extra);
    const auto windowed = [&](auto& source, auto& sink) {
        return search_file(scanner, source, sink, mode, c.block, area);
    };
    if (auto d = first_difference(want, run(c, c.read_chunk, true, scanner.patterns(), windowed), c); !d.empty())
        return "read area " + std::to_string(area.size()) + ": " + d + "\n" + describe(c);
    // This reuses the buffer of the plain run. The results in want stay intact because the sink
    // copied the text of each line.
    const auto in_place = [&](auto& source, auto& sink) { return search_file(scanner, source, sink, mode, buffer); };
    if (auto d = first_difference(want, run(c, c.read_chunk, true, scanner.patterns(), in_place), c); !d.empty())
        return "block-sized buffer: " + d + "\n" + describe(c);
    // Once more with the cursors the last file left, as the next file of a run.
    if (auto d = first_difference(want, run(c, c.read_chunk, true, scanner.patterns(), windowed), c); !d.empty())
        return "read area again: " + d + "\n" + describe(c);
    return {};
}

}  // namespace zorafind
