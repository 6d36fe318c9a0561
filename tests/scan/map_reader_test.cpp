// The window over mapped bytes with helpers setting up pages ahead, and the
// scanner over it.

#include "scan/map_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <tuple>

#include "reference_scan.h"
#include "pattern/pattern_set.h"
#include "scan/search_file.h"
#include "scan_compare.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

std::string numbered_bytes(std::size_t n) {
    std::string data;
    data.reserve(n);
    for (std::size_t i = 0; i < n; ++i) data += static_cast<char>('a' + i * 7 % 26);
    return data;
}

// Slides the window over all of it, dropping drop bytes each time; checks
// each window against the data and returns the offset where it ended.
std::int64_t slide(map_reader& reader, const std::string& data, std::int64_t block, std::int64_t drop) {
    std::int64_t offset = 0;
    for (;;) {
        const std::int64_t held = reader.fill();
        EXPECT_EQ(held, std::min<std::int64_t>(block, static_cast<std::int64_t>(data.size()) - offset));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.window()), static_cast<std::size_t>(held)),
                  data.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(held)));
        if (held <= drop) return offset + held;
        reader.drop(drop);
        offset += drop;
    }
}

TEST(map_reader, slides_over_all_bytes_and_gives_back_those_far_behind) {
    struct slide_case {
        std::size_t size;
        std::int64_t block, drop;
        int helpers;
    };
    const std::int64_t big = 8 * MAP_BEHIND + MAP_PIECE / 3;
    const slide_case cases[] = {
        {0, 16, 8, 0},  {1, 16, 8, 2}, {1000, 64, 63, 1}, {1000, 64, 1, 3},
        {static_cast<std::size_t>(big), 128 * 1024, 100000, 0},
        {static_cast<std::size_t>(big), 20480, 20000, 3},
    };
    for (const auto& sc : cases) {
        const std::string data = numbered_bytes(sc.size);
        memory_mapping bytes(data, SIZE_MAX);
        {
            map_reader reader(bytes, static_cast<std::size_t>(sc.block), sc.helpers);
            EXPECT_EQ(slide(reader, data, sc.block, sc.drop), static_cast<std::int64_t>(sc.size))
                << "size " << sc.size << " helpers " << sc.helpers;
        }
        // Given back while the window moves on (by the helpers until they have
        // taken every piece, or by fill): all but the last pieces set up ahead
        // and a few times MAP_BEHIND bytes before the window.
        EXPECT_GE(bytes.released.load(),
                  static_cast<std::int64_t>(sc.size) - MAP_AHEAD - 5 * MAP_BEHIND - 2 * MAP_PIECE - sc.block)
            << "size " << sc.size;
    }
}

// Slides reader's window over all it holds; returns where the data ended.
std::int64_t bytes_to_the_end(map_reader& reader) {
    std::int64_t end = 0;
    for (std::int64_t held = reader.fill(); held > 0; held = reader.fill()) {
        reader.drop(held);
        end += held;
    }
    return end;
}

TEST(map_reader, ends_where_the_data_shrank_to) {
    const std::string data = numbered_bytes(static_cast<std::size_t>(2 * MAP_PIECE + 5000));
    // Shrunk before the search: the data ends at its size now.
    for (const std::int64_t now : {std::int64_t{0}, std::int64_t{700}, MAP_PIECE + 3}) {
        memory_mapping bytes(data, static_cast<std::size_t>(now));
        map_reader reader(bytes, 4096, 2);
        EXPECT_EQ(bytes_to_the_end(reader), now);
    }
    // Shrunk while the window holds bytes past its end now: the next window
    // holds only the bytes kept that are still there, or none.
    memory_mapping bytes(data, SIZE_MAX);
    map_reader reader(bytes, 4096, 0);
    EXPECT_EQ(reader.fill(), 4096);
    bytes.shrunk_to = 100;
    reader.drop(40);
    EXPECT_EQ(reader.fill(), 60);
    reader.drop(60);
    EXPECT_EQ(reader.fill(), 0);
    EXPECT_EQ(reader.error(), 0);  // shorter data is no read error
}

TEST(map_reader, ends_with_a_read_error_where_bytes_the_data_keeps_cannot_be_read) {
    const std::string data = numbered_bytes(static_cast<std::size_t>(2 * MAP_PIECE + 5000));
    for (const std::int64_t from : {std::int64_t{0}, std::int64_t{4095}, MAP_PIECE + 3}) {
        memory_mapping bytes(data, SIZE_MAX);
        bytes.unreadable_from = from;
        map_reader reader(bytes, 4096, 2);
        EXPECT_EQ(bytes_to_the_end(reader), from);
        EXPECT_EQ(reader.error(), EIO);
    }
}

TEST(map_reader, helpers_stay_within_reach_of_the_window_and_stop_with_it) {
    const std::string data(static_cast<std::size_t>(40 * MAP_PIECE), 'x');
    memory_mapping bytes(data, SIZE_MAX);
    {
        map_reader reader(bytes, 20480, 3);
        EXPECT_EQ(reader.fill(), 20480);
    }
    // The pieces up to MAP_AHEAD past the window's, one more for each helper
    // that took it before it waited, and the window's own.
    EXPECT_LE(bytes.prepared.load(), MAP_AHEAD / MAP_PIECE + 1 + 3 + 1);
}

// The scanner over mapped bytes prints what the plain scanner prints, also
// where the mapping shrank.
TEST(map_reader, scanner_prints_what_the_plain_one_prints) {
    std::mt19937 rng(99);
    const std::string alphabet = "ab\nab";
    for (int round = 0; round < 3000; ++round) {
        scan_case c;
        c.block = 2 + rng() % 40;
        for (std::size_t n = 1 + rng() % 3; n > 0; --n) {
            std::string needle;
            for (std::size_t i = 1 + rng() % 4; i > 0; --i) needle += "ab"[rng() % 2];
            c.needles.push_back(needle);
        }
        for (std::size_t i = rng() % 3000; i > 0; --i) c.data += alphabet[rng() % alphabet.size()];
        c.counting = rng() % 3 == 0;
        if (rng() % 6 == 0) c.mode.list_only = true;
        c.area_extra = rng() % 300;
        c.rewindable = rng() % 2;
        c.mapped = true;
        if (rng() % 3 == 0) c.shrinks_to = rng() % (c.data.size() + 1);
        const std::string d = scan_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

// A source that only maps: its mapping shows text, which the test may
// change while the search runs.
class mapped_text : public byte_source {
public:
    explicit mapped_text(std::string& text) : text_(text) {}
    read_result read(unsigned char*, std::size_t) override { return {0, EIO}; }
    std::int64_t expected_size() const override { return MAP_MIN_SIZE; }
    std::unique_ptr<mapped_bytes> map() override {
        auto made = std::make_unique<memory_mapping>(text_, SIZE_MAX);
        mapping = made.get();
        if (on_map) on_map(*made);
        return made;
    }
    std::function<void(memory_mapping&)> on_map;
    memory_mapping* mapping = nullptr;

private:
    std::string& text_;
};

// Before it hands on the first match, the text, when given, is cut short
// to cut_to bytes: the bytes from there on read as zeros, as a mapped
// file's do.
class cutting_sink : public match_sink {
public:
    cutting_sink(match_sink& sink, std::string* text, mapped_text& source, std::size_t cut_to)
        : sink_(sink), text_(text), source_(source), cut_to_(cut_to) {}
    std::int64_t report_match(const bm_pattern& p, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override {
        if (text_ && !cut_) {
            cut_ = true;
            std::fill(text_->begin() + static_cast<std::ptrdiff_t>(cut_to_), text_->end(), '\0');
            source_.mapping->shrunk_to = static_cast<std::int64_t>(cut_to_);
        }
        return sink_.report_match(p, base, buffer, end);
    }

private:
    match_sink& sink_;
    std::string* text_;
    mapped_text& source_;
    const std::size_t cut_to_;
    bool cut_ = false;
};

std::string lines_text(std::size_t lines, std::mt19937& rng) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        for (std::size_t n = rng() % 30; n > 0; --n) text += "abx "[rng() % 4];
        text += '\n';
    }
    return text;
}

// What the plain scanner prints of text, read until a read fails with
// fail_errno.
std::vector<recorded_match> plain_scan(const std::string& text, const std::vector<std::string>& needles,
                                       int fail_errno, scan_outcome& outcome) {
    std::vector<bm_pattern> patterns;
    for (const auto& n : needles) patterns.push_back(compile_pattern(n, false));
    memory_source source(text, SIZE_MAX, fail_errno);
    recording_sink sink(patterns, false);
    std::vector<unsigned char> buffer(64);
    outcome = reference_search_file(patterns, source, sink, {}, buffer);
    return sink.matches;
}

// What the fast scanner prints of a mapped source.
std::vector<recorded_match> mapped_scan(mapped_text& source, const std::vector<std::string>& needles,
                                        scan_outcome& outcome, std::string* cut_text = nullptr,
                                        std::size_t cut_to = 0) {
    std::vector<bm_pattern> patterns;
    for (const auto& n : needles) patterns.push_back(compile_pattern(n, false));
    const pattern_set set(std::move(patterns));
    pattern_scanner scanner(set);
    recording_sink sink(scanner.patterns(), false);
    cutting_sink cutting(sink, cut_text, source, cut_to);
    std::vector<unsigned char> area(64 + 300);
    outcome = search_file(scanner, source, cutting, {}, 64, area);
    return sink.matches;
}

auto printed(const recorded_match& m) { return std::tie(m.slot, m.match_start, m.line_start, m.text); }

// With several patterns, in the order printed, or, when in_any_order, in
// order of their place in the file.
void expect_same_lines(std::vector<recorded_match> want, std::vector<recorded_match> got,
                       const std::string& what, bool in_any_order = false) {
    if (in_any_order) {
        const auto by_place = [](const recorded_match& a, const recorded_match& b) {
            return std::tie(a.match_start, a.slot) < std::tie(b.match_start, b.slot);
        };
        std::sort(want.begin(), want.end(), by_place);
        std::sort(got.begin(), got.end(), by_place);
    }
    ASSERT_EQ(want.size(), got.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(printed(want[i]) == printed(got[i]))
            << what << ": call " << i << " want '" << want[i].text << "' at " << want[i].line_start << ", got '"
            << got[i].text << "' at " << got[i].line_start;
        EXPECT_EQ(got[i].text.find('\0'), std::string::npos) << what << ": call " << i;
    }
}

// Bytes of a mapped file that cannot be read while the file keeps them end
// its search with a read error, as a read that fails there does.
TEST(map_reader, scanner_stops_with_a_read_error_at_bytes_that_cannot_be_read) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string text = lines_text(1 + rng() % 80, rng);
        const std::size_t from = rng() % text.size();
        const std::vector<std::string> needles = rng() % 2 ? std::vector<std::string>{"ab"}
                                                           : std::vector<std::string>{"ab", "x"};
        mapped_text source(text);
        source.on_map = [&](memory_mapping& m) { m.unreadable_from = static_cast<std::int64_t>(from); };
        scan_outcome want_outcome, got_outcome;
        const auto want = plain_scan(text.substr(0, from), needles, EIO, want_outcome);
        const auto got = mapped_scan(source, needles, got_outcome);
        const std::string what = "round " + std::to_string(round) + " error from " + std::to_string(from);
        expect_same_lines(want, got, what);
        EXPECT_EQ(got_outcome.read_error, EIO) << what;
        EXPECT_EQ(got_outcome.found, want_outcome.found) << what;
    }
}

// A mapped file cut short while the printer of its first match waits (its
// bytes then read as zeros): every line printed is one the file had, as far
// as it has it now, as a search of the shorter file prints them.
TEST(map_reader, scanner_prints_no_byte_of_a_file_cut_short_while_it_prints) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::string text = lines_text(2 + rng() % 80, rng);
        const std::string original = text;
        const std::vector<std::string> needles = rng() % 2 ? std::vector<std::string>{"ab"}
                                                           : std::vector<std::string>{"ab", "x"};
        scan_outcome outcome;
        const auto all = plain_scan(original, needles, 0, outcome);
        if (all.empty()) continue;
        // Past the first match's line, anywhere.
        const std::size_t first_end = static_cast<std::size_t>(all[0].line_start) + all[0].text.size();
        const std::size_t cut_to = first_end + rng() % (original.size() - first_end + 1);
        mapped_text source(text);
        scan_outcome want_outcome, got_outcome;
        const auto want = plain_scan(original.substr(0, cut_to), needles, 0, want_outcome);
        const auto got = mapped_scan(source, needles, got_outcome, &text, cut_to);
        const std::string what = "round " + std::to_string(round) + " cut to " + std::to_string(cut_to);
        // Where the blocks of several patterns fall after the cut tells the
        // order of their lines.
        expect_same_lines(want, got, what, needles.size() > 1);
        EXPECT_EQ(got_outcome.read_error, 0) << what;
    }
}

// A line rewritten between the search that found its match and the copy
// the sink takes no longer holds the match: it is passed over, and the
// next match, still in place, is printed, in either case of letters.
TEST(map_reader, line_rewritten_after_its_match_was_found_is_passed_over) {
    for (const bool fold : {false, true}) {
        std::string data = "one money\ntwo money\n";
        memory_mapping mapping(data, SIZE_MAX);
        std::vector<bm_pattern> patterns{compile_pattern("money", fold)};
        recording_sink printed(patterns, false);
        mapped_line_sink sink(printed, mapping, true);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        const std::int64_t end = static_cast<std::int64_t>(data.size()) - 1;
        data[4] = 'h';  // "one honey": rewritten once "money" was found there
        patterns[0].resume_pos = 9;
        EXPECT_EQ(sink.report_match(patterns[0], 0, bytes, end), 10) << fold;
        EXPECT_TRUE(printed.matches.empty()) << fold;
        data[14] = fold ? 'M' : 'm';
        patterns[0].resume_pos = 19;
        EXPECT_EQ(sink.report_match(patterns[0], 0, bytes, end), 20) << fold;
        ASSERT_EQ(printed.matches.size(), 1u) << fold;
        EXPECT_EQ(printed.matches[0].text, fold ? "two Money\n" : "two money\n");
    }
}

}  // namespace
}  // namespace zorafind
