// One file's matches searched in chunks on several threads, against the
// one-thread search_file and the plain scanner over the whole file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "reference_scan.h"
#include "scan/chunked_search.h"
#include "scan/match_line.h"
#include "scan/search_file.h"
#include "scan/search_limits.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

struct chunk_case {
    std::string data;
    std::vector<std::string> needles;
    bool fold = false;
    std::size_t block = 16;
    std::int64_t chunk_size = 1;
    int threads = 1;
    scan_mode mode;
    std::size_t shrinks_to = SIZE_MAX;  // the mapping's bytes from here on are gone
};

std::vector<bm_pattern> compiled(const chunk_case& c) {
    std::vector<bm_pattern> patterns;
    for (const std::string& needle : c.needles) patterns.push_back(compile_pattern(needle, c.fold));
    return patterns;
}

// What a sink is handed that the output shows: for a count or a list, only
// how many calls; else the match's file offset and the line printed.
struct printed_match {
    std::int64_t match_start = 0;
    std::int64_t line_start = 0;
    std::string text;
    bool operator==(const printed_match&) const = default;
};

// Answers as the reporter does, and keeps what it prints.
class printing_sink : public match_sink {
public:
    explicit printing_sink(scan_mode mode) : counting_(mode.counting), listing_(mode.list_only) {}
    std::int64_t report_match(const bm_pattern& p, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override {
        if (counting_ || listing_) {
            printed.emplace_back();
            return p.resume_pos;
        }
        const line_span line = match_line(buffer, p.resume_pos - 1, end);
        printed.push_back({base + p.resume_pos - p.length, base + line.start,
                           std::string(reinterpret_cast<const char*>(buffer + line.start),
                                       static_cast<std::size_t>(line.last - line.start + 1))});
        return line.last + 1;
    }
    std::vector<printed_match> printed;

private:
    bool counting_;
    bool listing_;
};

// A printing sink per chunk, collected in the order handed over, then what
// the search from the start again prints.
class collecting_sinks : public chunk_sinks {
public:
    collecting_sinks(std::size_t chunks, scan_mode mode)
        : mode_(mode), sinks_(chunks, printing_sink(mode)), rest_(mode) {}
    match_sink& sink_for(std::size_t chunk) override { return sinks_.at(chunk) = printing_sink(mode_); }
    void chunk_done(std::size_t chunk) override {
        for (printed_match& m : sinks_[chunk].printed) printed.push_back(std::move(m));
        handed_ends.push_back(printed.size());
    }
    match_sink& rest_sink() override { return rest_; }
    std::vector<printed_match> all() const {
        std::vector<printed_match> both = printed;
        both.insert(both.end(), rest_.printed.begin(), rest_.printed.end());
        return both;
    }

    std::vector<std::size_t> handed_ends;  // of each chunk handed over, in the matches printed

private:
    const scan_mode mode_;
    std::vector<printed_match> printed;
    std::vector<printing_sink> sinks_;
    printing_sink rest_;
};

struct scan_result {
    std::vector<printed_match> printed;
    scan_outcome outcome;
};

// The plain scanner over the whole data, which it reads.
scan_result plain_scan(const chunk_case& c) {
    std::vector<bm_pattern> patterns = compiled(c);
    memory_source source(c.data.substr(0, c.shrinks_to));
    printing_sink sink(c.mode);
    std::vector<unsigned char> buffer(c.block);
    const scan_outcome outcome = reference_search_file(patterns, source, sink, c.mode, buffer);
    return {sink.printed, outcome};
}

// search_file on one thread over the whole data, mapped.
scan_result one_thread(const chunk_case& c) {
    const pattern_set set(compiled(c));
    pattern_scanner scanner(set);
    memory_source source(c.data, SIZE_MAX, 0, true, MAP_MIN_SIZE, true, c.shrinks_to);
    printing_sink sink(c.mode);
    std::vector<unsigned char> area(read_area_size(c.block));
    const scan_outcome outcome = search_file(scanner, source, sink, c.mode, c.block, area);
    return {sink.printed, outcome};
}

struct chunked_result {
    scan_result scan;
    chunked_outcome chunked;
};

chunked_result in_chunks(const chunk_case& c) {
    const pattern_set set(compiled(c));
    memory_mapping mapping(c.data, c.shrinks_to);
    collecting_sinks sinks(c.data.size() + 1, c.mode);
    const chunked_outcome chunked =
        search_in_chunks(set, mapping, c.mode, {c.threads, c.block, c.chunk_size}, sinks);
    return {{sinks.all(), chunked.outcome}, chunked};
}

std::string describe(const chunk_case& c) {
    std::string needles;
    for (const std::string& n : c.needles) {
        needles += '[';
        needles.append(n, 0, 40);
        needles += n.size() > 40 ? "...]" : "]";
    }
    return "block " + std::to_string(c.block) + ", chunks of " + std::to_string(c.chunk_size) + ", " +
           std::to_string(c.threads) + " threads, fold " + std::to_string(c.fold) + ", counting " +
           std::to_string(c.mode.counting) + ", status " + std::to_string(c.mode.status_only) + ", list " +
           std::to_string(c.mode.list_only) + ", needles " + needles + ", " + std::to_string(c.data.size()) +
           " bytes, shrinks to " + std::to_string(c.shrinks_to);
}

bool same(const scan_result& a, const scan_result& b) {
    return a.printed == b.printed && a.outcome.found == b.outcome.found &&
           a.outcome.read_error == b.outcome.read_error;
}

// Empty when the chunks report what one thread reports, and that is what
// the plain scanner reports, else what differs.
std::string chunked_difference(const chunk_case& c) {
    const scan_result plain = plain_scan(c);
    const scan_result fast = one_thread(c);
    if (!same(plain, fast)) return "one thread is not the plain scanner; " + describe(c);
    const chunked_result chunked = in_chunks(c);
    if (same(chunked.scan, fast)) return "";
    return "one thread " + std::to_string(fast.printed.size()) + " matches, chunked " +
           std::to_string(chunked.scan.printed.size()) + " in " + std::to_string(chunked.chunked.handed) + " of " +
           std::to_string(chunked.chunked.chunks) + " chunks" +
           (chunked.chunked.searched_again ? " (searched again at a long line); " : "; ") + describe(c);
}

std::string random_text(std::mt19937& rng, std::size_t n, const std::string& alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

// Lines of every length around the block (none, short, near it, past it),
// built of needles, their prefixes and filler, so that chunk ends, block
// ends and occurrences fall on each other; now and then no last newline.
// No line is longer than longest bytes, its newline included.
std::string random_lines(std::mt19937& rng, const std::vector<std::string>& needles, const std::string& alphabet,
                         std::size_t size, std::size_t block, std::size_t longest) {
    std::string d;
    while (d.size() < size) {
        const std::size_t around = rng() % 4 == 0 ? block - 2 + rng() % 5 : rng() % (rng() % 8 == 0 ? 3 * block : 12);
        const std::size_t length = std::min(around, longest - 1);
        std::string line;
        while (line.size() < length) {
            const std::string& n = needles[rng() % needles.size()];
            switch (rng() % 3) {
            case 0: line += n; break;
            case 1: line += n.substr(0, rng() % (n.size() + 1)); break;
            default: line += random_text(rng, 1 + rng() % 6, alphabet);
            }
        }
        line.resize(length);
        d += line + '\n';
    }
    if (rng() % 4 == 0 && !d.empty()) d.pop_back();
    return d;
}

// A count, the first match alone, or lines, of one pattern or many; now
// and then of a file that shrank.
chunk_case random_case(std::mt19937& rng, std::size_t block, std::size_t size) {
    static const std::vector<std::string> alphabets = {"ab", "aAbB", "aaab", "\x80\xff\xe9z", "xyz XYZ\t"};
    const std::string& alphabet = alphabets[rng() % alphabets.size()];
    chunk_case c;
    c.block = block;
    c.fold = rng() % 2;
    switch (rng() % 6) {
    case 0: c.mode.status_only = true; break;
    case 1: c.mode.list_only = true; break;
    case 2: case 3: break;
    default: c.mode.counting = true;
    }
    const bool lines = !c.mode.counting && !c.mode.status_only && !c.mode.list_only;
    // One to a hundred patterns, some longer than the block (never found),
    // some empty (never found either).
    const std::size_t count = rng() % 12 == 0 ? 1 + rng() % 100 : lines && rng() % 2 == 0 ? 1 : 1 + rng() % 5;
    for (std::size_t i = 0; i < count; ++i)
        c.needles.push_back(rng() % 40 == 0 ? "" : random_text(rng, 1 + rng() % (rng() % 10 == 0 ? block + 3 : 6), alphabet));
    // One pattern's lines mostly short enough to come out in file order.
    const std::size_t m = c.needles[0].size();
    const std::size_t short_enough = block > 2 * m + 2 ? (block - 2 * m) / 2 : 1;
    const std::size_t longest = lines && rng() % 4 != 0 ? short_enough : SIZE_MAX;
    c.data = random_lines(rng, c.needles, alphabet, rng() % (size + 1), block, longest);
    c.chunk_size = 1 + static_cast<std::int64_t>(c.data.size() / (1 + rng() % 24));
    c.threads = 1 + static_cast<int>(rng() % 4);
    if (rng() % 8 == 0) c.shrinks_to = rng() % (c.data.size() + 1);
    return c;
}

TEST(chunked_search, reports_what_one_thread_reports_on_random_lines_and_patterns) {
    std::mt19937 rng(2121);
    for (int round = 0; round < 800; ++round) {
        const chunk_case c = random_case(rng, 2 + rng() % 60, 1500);
        const std::string d = chunked_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

TEST(chunked_search, reports_what_one_thread_reports_with_full_blocks) {
    std::mt19937 rng(1818);
    for (int round = 0; round < 16; ++round) {
        chunk_case c = random_case(rng, SEARCH_BUF_SIZE, 12 * SEARCH_BUF_SIZE);
        c.chunk_size = 1 + static_cast<std::int64_t>(c.data.size() / (2 + rng() % 30));
        const std::string d = chunked_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

// Cut inside a line, a count would differ: "aa" occurs once in "aaa" from
// its start and once more from its second byte. Chunks start only at line
// starts: in a file without newlines, all but the first are empty.
TEST(chunked_search, chunks_start_only_at_line_starts) {
    const struct {
        const char* name;
        std::string data;
    } shapes[] = {
        {"one line, no newline", std::string(999, 'a')},
        {"one line and its newline", std::string(999, 'a') + "\n"},
        {"odd runs on short lines", [] {
             std::string d;
             for (int i = 0; i < 300; ++i) d += std::string(static_cast<std::size_t>(1 + i % 7), 'a') + "\n";
             return d;
         }()},
        {"newlines only", std::string(50, '\n')},
    };
    for (const auto& shape : shapes)
        for (const std::int64_t chunk_size : {1, 3, 64, 1000}) {
            chunk_case c;
            c.data = shape.data;
            c.needles = {"aa", "aaa"};
            c.block = 64;
            c.chunk_size = chunk_size;
            c.threads = 3;
            c.mode.counting = true;
            EXPECT_EQ(chunked_difference(c), "") << shape.name << ", chunks of " << chunk_size;
        }
}

// One pattern's lines: at the first chunk that holds a line too long for
// them to come out as with exact stops, the file is searched again from
// its start, and what comes out is still one thread's.
TEST(chunked_search, one_pattern_lines_go_on_from_the_start_at_a_long_line) {
    const std::size_t block = 64;
    const std::size_t limit = (block - 2 * 6) / 2;
    for (const std::size_t long_at : {std::size_t{0}, std::size_t{500}, std::size_t{999}, SIZE_MAX}) {
        chunk_case c;
        for (std::size_t i = 0; i < 1000; ++i)
            c.data += (i == long_at ? std::string(limit + 1, 'n') : std::string(i % 9, 'x')) + "needle\n";
        c.needles = {"needle"};
        c.block = block;
        c.chunk_size = static_cast<std::int64_t>(c.data.size() / 10);
        c.threads = 3;
        EXPECT_EQ(chunked_difference(c), "") << long_at;
        const chunked_outcome chunked = in_chunks(c).chunked;
        EXPECT_EQ(chunked.searched_again, long_at != SIZE_MAX) << long_at;
        EXPECT_EQ(chunked.handed < chunked.chunks, long_at != SIZE_MAX) << long_at;
        if (long_at == 0) {
            EXPECT_EQ(chunked.handed, 0u);
        }
    }
}

// Records on each searching thread whether it blocks the signals the main
// thread handles (an interrupt, a stop, a resize), and whether the bus
// error of a faulting mapped read still reaches it.
class signal_mask_sinks : public collecting_sinks {
public:
    using collecting_sinks::collecting_sinks;
    void thread_started() override {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        const bool blocks = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTSTP) && sigismember(&mask, SIGWINCH) &&
                            !sigismember(&mask, SIGBUS);
        ++(blocks ? blocking : open);
    }
    std::atomic<int> blocking = 0;
    std::atomic<int> open = 0;
};

// The threads of chunks searched side by side, and those that find the
// occurrences ahead for several patterns' lines.
TEST(chunked_search, searching_threads_leave_the_signals_to_the_main_thread) {
    for (const std::vector<std::string>& needles : {std::vector<std::string>{"needle"}, {"needle", "hay"}}) {
        std::string data;
        for (int i = 0; i < 4000; ++i) data += i % 7 == 0 ? "a needle in hay\n" : "hay\n";
        std::vector<bm_pattern> patterns;
        for (const std::string& n : needles) patterns.push_back(compile_pattern(n, false));
        const pattern_set set(std::move(patterns));
        memory_mapping mapping(data, SIZE_MAX);
        scan_mode mode;
        signal_mask_sinks sinks(data.size() + 1, mode);
        search_in_chunks(set, mapping, mode, {3, 64, 1000}, sinks);
        EXPECT_GT(sinks.blocking.load(), 0) << needles.size() << " patterns";
        EXPECT_EQ(sinks.open.load(), 0) << needles.size() << " patterns";
    }
}

// A file that shrank ends at its new size: the chunks after the one it
// ends in are not handed over, whatever they found.
TEST(chunked_search, a_file_that_shrank_ends_in_the_chunk_of_its_end) {
    chunk_case c;
    for (int i = 0; i < 1000; ++i) c.data += "line " + std::to_string(i) + " needle\n";
    c.needles = {"needle"};
    c.block = 256;
    c.chunk_size = static_cast<std::int64_t>(c.data.size() / 10);
    c.threads = 4;
    for (const std::size_t shrinks_to : {std::size_t{0}, std::size_t{5}, c.data.size() / 3, c.data.size() - 1}) {
        c.shrinks_to = shrinks_to;
        for (const bool counting : {false, true}) {
            c.mode.counting = counting;
            EXPECT_EQ(chunked_difference(c), "") << shrinks_to;
            const chunked_outcome chunked = in_chunks(c).chunked;
            EXPECT_LE(chunked.handed, 1 + shrinks_to / static_cast<std::size_t>(c.chunk_size)) << shrinks_to;
        }
    }
}

// A chunk whose search fails to allocate on a searching thread ends the
// search: the chunks before it are handed over, with what they print when
// nothing fails, and no more.
TEST(chunked_search, out_of_memory_on_a_thread_hands_over_the_chunks_before) {
    class failing_sinks : public collecting_sinks {
    public:
        failing_sinks(std::size_t chunks, scan_mode mode, std::size_t failing)
            : collecting_sinks(chunks, mode), failing_(failing) {}
        match_sink& sink_for(std::size_t chunk) override {
            if (chunk == failing_) throw std::bad_alloc();
            return collecting_sinks::sink_for(chunk);
        }

    private:
        const std::size_t failing_;
    };
    chunk_case c;
    for (int i = 0; i < 1000; ++i) c.data += "line " + std::to_string(i) + (i % 7 ? "\n" : " needle\n");
    c.needles = {"needle"};
    c.block = 256;
    c.chunk_size = static_cast<std::int64_t>(c.data.size() / 10);
    c.threads = 4;
    ASSERT_EQ(chunked_difference(c), "");
    const pattern_set set(compiled(c));
    memory_mapping whole(c.data, SIZE_MAX);
    collecting_sinks all(c.data.size() + 1, c.mode);
    ASSERT_EQ(search_in_chunks(set, whole, c.mode, {c.threads, c.block, c.chunk_size}, all).chunks, 10u);
    const std::vector<printed_match> printed = all.all();
    for (const std::size_t failing : {0u, 1u, 6u, 9u}) {
        memory_mapping mapping(c.data, SIZE_MAX);
        failing_sinks sinks(c.data.size() + 1, c.mode, failing);
        const chunked_outcome chunked =
            search_in_chunks(set, mapping, c.mode, {c.threads, c.block, c.chunk_size}, sinks);
        EXPECT_TRUE(chunked.out_of_memory) << failing;
        EXPECT_EQ(chunked.handed, failing);
        const std::size_t before = failing == 0 ? 0 : all.handed_ends[failing - 1];
        EXPECT_TRUE(sinks.all() == std::vector<printed_match>(printed.begin(), printed.begin() + before)) << failing;
    }
}

}  // namespace
}  // namespace zorafind
