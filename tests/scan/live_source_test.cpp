// A live source (a pipe, a terminal) searched as it comes: each read's bytes
// are searched before the next read, what was reported is flushed before a
// read that may wait, and the stops at the first match read no further.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/fake_device.h"
#include "output/pager.h"
#include "output/reporter.h"
#include "pattern/pattern_set.h"
#include "scan/search_file.h"
#include "scan/search_limits.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

// What a scan did, in order: "read" (a read that may wait: it starts a new
// piece), "line <text>" (a match handed to the sink) and "flush".
using event_log = std::vector<std::string>;

class logged_source : public memory_source {
public:
    logged_source(std::string data, std::vector<std::size_t> pieces, event_log& log)
        : memory_source(std::move(data)), log_(log) {
        deliver_in_pieces(std::move(pieces));
    }
    read_result read(unsigned char* dst, std::size_t max) override {
        if (read_may_wait()) log_.push_back("read");
        return memory_source::read(dst, max);
    }

private:
    event_log& log_;
};

// Prints as the match printer does, into a buffer that flush_reported empties.
class logged_sink : public recording_sink {
public:
    logged_sink(const std::vector<bm_pattern>& patterns, bool counting, event_log& log)
        : recording_sink(patterns, counting), counting_(counting), log_(log) {}
    std::int64_t report_match(const bm_pattern& p, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override {
        const std::int64_t resume = recording_sink::report_match(p, base, buffer, end);
        log_.push_back("line " + matches.back().text);
        unflushed_ = !counting_;
        return resume;
    }
    bool holds_reported() const override { return unflushed_; }
    void flush_reported() override {
        log_.push_back("flush");
        unflushed_ = false;
    }

private:
    const bool counting_;  // a count is printed at the end only
    event_log& log_;
    bool unflushed_ = false;
};

event_log scan_live(const std::string& needle, const std::string& data, const std::vector<std::size_t>& pieces,
                    scan_mode mode) {
    event_log log;
    const pattern_set set({compile_pattern(needle, false)});
    pattern_scanner scanner(set);
    logged_source source(data, pieces, log);
    logged_sink sink(scanner.patterns(), mode.counting, log);
    std::vector<unsigned char> area(read_area_size(SEARCH_BUF_SIZE));
    search_file(scanner, source, sink, mode, SEARCH_BUF_SIZE, area);
    return log;
}

// A writer that writes a line or two at a time, the way a log grows: each
// line comes out, flushed, before the scan waits for the next.
TEST(live_source, each_line_is_reported_and_flushed_before_the_scan_waits) {
    const std::string first = "an error here\n", second = "fine\nerror again\n", third = "no match\n";
    const event_log log = scan_live("error", first + second + third,
                                    {first.size(), second.size(), third.size()}, {});
    EXPECT_EQ(log, (event_log{"read", "line an error here\n", "flush", "read", "line error again\n", "flush",
                              "read", "read"}));
}

// A read that ends inside a line and inside an occurrence: the line is
// searched, and reported whole, once the read that brings its newline has
// returned, whether or not the block held the newline before it; an
// unfinished last line at the end of the input. Nothing is flushed that
// was not reported.
TEST(live_source, a_line_cut_by_a_read_is_reported_when_the_rest_has_come) {
    EXPECT_EQ(scan_live("error", "one\ntwo err" "or\n", {11, 3}, {}),
              (event_log{"read", "read", "line two error\n", "flush", "read"}));
    EXPECT_EQ(scan_live("error", "one err" "or\n", {7, 3}, {}),
              (event_log{"read", "read", "line one error\n", "flush", "read"}));
    EXPECT_EQ(scan_live("error", "one err", {7}, {}), (event_log{"read", "read"}));
    EXPECT_EQ(scan_live("error", "one error", {4, 5}, {}), (event_log{"read", "read", "read", "line one error"}));
}

// A live source prints one pattern's lines as a regular file of the same
// bytes prints them: also when a read ends inside a line with no newline
// before it in the block, and after a line longer than the block, which
// both search in pieces.
TEST(live_source, a_line_cut_by_reads_is_printed_as_from_a_regular_file) {
    struct cut_case {
        const char* name;
        std::string data;
        std::vector<std::size_t> pieces;
        bool fold = false;
    };
    const std::string long_line = std::string(70, 'x') + "money" + std::string(60, 'y') + "\n";
    const cut_case cases[] = {
        {"cut inside the match", "the money is here\n", {7}},
        {"cut after the match", "money at the start, more\n", {5}},
        {"cut after the line's start", "the money is here\n", {1, 3, 4}},
        {"cut in the second line", "first\nthe money\n", {9}},
        {"cut in every byte", "no\nthe money\nmoney\n", std::vector<std::size_t>(20, 1)},
        {"cut past a full block", "a\n" + long_line + "b money\n", {5, 50, 60, 7, 30, 3}},
        {"folded", "the MoNey is here\n", {6, 2}, true},
    };
    constexpr std::size_t BLOCK = 64;
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<printed_line> printed[2];
        for (const bool live : {false, true}) {
            const pattern_set set({compile_pattern("money", c.fold)});
            pattern_scanner scanner(set);
            memory_source source(c.data);
            if (live) source.deliver_in_pieces(c.pieces);
            recording_sink sink(scanner.patterns(), false);
            std::vector<unsigned char> buffer(BLOCK);
            search_file(scanner, source, sink, {}, buffer);
            printed[live] = printed_lines(sink.matches);
        }
        EXPECT_EQ(printed[true], printed[false]);
        EXPECT_FALSE(printed[false].empty());
    }
}

// Status-only and list mode end at the first match without another read;
// counting reads to the end and has nothing to flush.
TEST(live_source, the_stops_at_the_first_match_read_no_further) {
    const std::string data = "ready\nmore\nready\n";
    const std::vector<std::size_t> pieces{6, 5, 6};
    scan_mode status, list, counting;
    status.status_only = true;
    list.list_only = true;
    counting.counting = true;
    EXPECT_EQ(scan_live("ready", data, pieces, status), (event_log{"read"}));
    EXPECT_EQ(scan_live("ready", data, pieces, list), (event_log{"read", "line ready\n"}));
    EXPECT_EQ(scan_live("ready", data, pieces, counting),
              (event_log{"read", "line ", "read", "read", "line ", "read"}));
}

// The reporter's lines reach the device's standard output, flushed, before
// each read that may wait; a count holds nothing to flush.
TEST(live_source, the_reporter_flushes_its_lines_before_the_scan_waits) {
    struct flush_logging_device : fake_device {
        void stdout_flush() override { log += "[flush]"; }
    };
    const std::string first = "an error here\n", second = "fine\nerror again\n";
    for (const bool counting : {false, true}) {
        flush_logging_device device;
        paged_output port(device, page_rules{});
        const run_options options{.count_only = counting, .console_output = false};
        match_reporter reporter(options, port, false);
        reporter.start_file({"a.txt", true});
        const pattern_set set({compile_pattern("error", false)});
        pattern_scanner scanner(set);
        memory_source source(first + second);
        source.deliver_in_pieces({first.size(), second.size()});
        std::vector<unsigned char> area(read_area_size(SEARCH_BUF_SIZE));
        search_file(scanner, source, reporter, {.counting = counting}, SEARCH_BUF_SIZE, area);
        EXPECT_EQ(device.log, counting ? "" : "\na.txt ->---------\nan error here\n[flush]error again\n[flush]");
    }
}

}  // namespace
}  // namespace zorafind
