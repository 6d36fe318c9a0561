// The reporter and the pager on files in memory, through the real scanner,
// against what a user sees: headers, offsets, lines, names, counts and the
// pauses of the pager on a fake terminal.
#include "output/reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/fake_device.h"
#include "output/pager.h"
#include "pattern/bm_pattern.h"
#include "scan/scan_fakes.h"
#include "scan/search_file.h"
#include "scan/search_limits.h"

namespace zorafind {
namespace {

// A file held in memory: its name goes to the reporter for headers and list output, its data to
// the source the scanner reads.
struct named_file {
    std::string name;
    std::string data;
};

// One run of the reporter over a few files and what it must leave behind. The rows below fill the
// fields by position, so a row that sets a late field has to spell out the defaults before it: one
// that only wants another block size still writes 0, true, 1000, false, 0, false first. A new
// field belongs at the end, or the values of existing rows slide into the wrong fields.
struct reporter_case {
    const char* name;
    run_options options;
    std::vector<named_file> files;
    // Patterns separated by newlines: "alpha\nbeta" gives two, in that slot order.
    std::string search;
    std::string log;                // everything the device received, in order
    // Stays 0 when lines or names are printed; only rows with count_only expect another value.
    std::int64_t match_count = 0;
    // False when nothing was printed, which holds for counting runs as well as for runs without a
    // match.
    bool output_done = true;
    // The default is far above what the rows print, so a pause can only come in rows that set a
    // smaller limit.
    int page_limit = 1000;
    bool console = false;           // a console and keyboard are present
    int typed_ahead = 0;            // keys typed before the first pause
    bool stdout_is_terminal = false;
    // With a small block the text takes several reads: at 16, the match at offset 26 lies beyond
    // the first block.
    std::size_t block = SEARCH_BUF_SIZE;
    std::int64_t lines_on_page = -1;  // checked when not -1
};

// Headers and names on standard output, as with "b".
constexpr run_options TO_STDOUT{.console_output = false};
// Relies on the defaults of run_options: console output on, and case ignored, which also lets
// "money" find MONEY in the rows above it in TO_STDOUT form.
constexpr run_options ON_CONSOLE{};
constexpr run_options HIDDEN{.hide_names = true, .console_output = false};

// The blank line before the name is part of the header. This string and PAUSE must stay above
// CASES, whose rows are built from them: globals of one file are initialized in the order they are
// declared.
const std::string A_HEADER = "\na.txt ->---------\n";
const std::string PAUSE = "[p:<Press a key to continue>][key][erase]";

// Offsets count bytes from 0, line ends included: "money first\n" is 12 bytes and "then " 5 more,
// hence 17. With a limit of 3 the page count goes from 1 to 2, 3 and 4 over three lines; 4 exceeds
// 3, so the pause follows the third line and the count returns to 1. An unterminated line adds 2
// at once: at a limit of 4 the count goes 1, 2, 3, 5 and pauses only after that last line.
const reporter_case CASES[] = {
    {"a header once per file, before its first line", TO_STDOUT,
     {{"a.txt", "one money\ntwo\nMONEY money\n"}, {"b.txt", "none\n"}, {"c.txt", "x\nmoney\n"}}, "money",
     A_HEADER + "one money\nMONEY money\n" + "\nc.txt ->---------\nmoney\n"},
    {"the header on the console when console output is on", ON_CONSOLE,
     {{"a.txt", "one money\nmoney two\n"}}, "money",
     "[c:\r\na.txt ->---------\r\n]one money\nmoney two\n", 0, true, 1000, true},
    {"hide_names: no header and no blank line", HIDDEN, {{"a.txt", "one money\n"}}, "money", "one money\n"},
    {"a file without matches prints no header", TO_STDOUT, {{"a.txt", "nothing\n"}}, "money", "", 0, false},
    {"offset of a match at the very start of the file", {.show_offset = true, .console_output = false},
     {{"a.txt", "money first\nthen money\n"}}, "money", A_HEADER + "0: money first\n17: then money\n"},
    {"two matches in one line print it once, with the first offset",
     {.show_offset = true, .hide_names = true, .console_output = false},
     {{"a.txt", "ab\nxmoney money\n"}}, "money", "4: xmoney money\n"},
    {"offsets continue across blocks", {.show_offset = true, .hide_names = true, .console_output = false},
     {{"a.txt", "0123456789\n0123456789\nabc money\n"}}, "money", "26: abc money\n", 0, true, 1000, false, 0,
     false, 16},
    {"an unterminated last line gets a line end", HIDDEN, {{"a.txt", "one\nlast money"}}, "money",
     "last money\n"},
    {"a line longer than the block is printed as far as the block holds it", HIDDEN,
     {{"a.txt", "money 0123456789abcdef\n"}}, "money", "money 0123456789\n", 0, true, 1000, false, 0,
     false, 16},
    {"several patterns: one match each per pass, in slot order", HIDDEN,
     {{"a.txt", "has beta\nhas alpha\nbeta again\n"}}, "alpha\nbeta", "has alpha\nhas beta\nbeta again\n"},
    {"a line holding two patterns is printed for each", HIDDEN, {{"a.txt", "alpha beta\n"}}, "alpha\nbeta",
     "alpha beta\nalpha beta\n"},
    {"list mode: each matching file's name once, no lines", {.list_only = true, .console_output = false},
     {{"a.txt", "money\nmoney\n"}, {"b.txt", "no\n"}, {"c.txt", "MONEY\n"}}, "money", "a.txt\nc.txt\n"},
    {"list mode on the console", {.list_only = true}, {{"a.txt", "money\n"}}, "money", "[c:a.txt\r\n]", 0, true,
     1000, true},
    {"list mode: hide_names and show_offset change nothing",
     {.list_only = true, .show_offset = true, .hide_names = true, .console_output = false},
     {{"a.txt", "x money\n"}}, "money", "a.txt\n"},
    {"count mode counts every occurrence and prints nothing", {.count_only = true, .console_output = false},
     {{"a.txt", "money money\nmoney"}, {"b.txt", "MONEY\n"}}, "money", "", 4, false},
    {"count and list together: one per matching file",
     {.count_only = true, .list_only = true, .console_output = false},
     {{"a.txt", "money money\n"}, {"b.txt", "no\n"}, {"c.txt", "money\n"}}, "money", "", 2, false},
    {"exact case", {.ignore_case = false, .hide_names = true, .console_output = false},
     {{"a.txt", "money\nMoney\nMONEY\n"}}, "Money", "Money\n"},
    {"control bytes shown in caret notation when standard output is a terminal", HIDDEN,
     {{"a.txt", "a\x1b[2Jmoney\tx\n"}}, "money", "a^[[2Jmoney\tx\n", 0, true, 1000, false, 0, true},
    {"control bytes as they are into a file", HIDDEN, {{"a.txt", "a\x1b[2Jmoney\n"}}, "money",
     "a\x1b[2Jmoney\n"},
    {"a name with control bytes shown safely on the console", ON_CONSOLE, {{"a\x07.txt", "money\n"}}, "money",
     "[c:\r\na^G.txt ->---------\r\n]money\n", 0, true, 1000, true},
    {"a name ending in a newline shows it in list mode on the console", {.list_only = true},
     {{"a\n", "money\n"}}, "money", "[c:a^J\r\n]", 0, true, 1000, true},
    {"a name ending in a newline shows it in a header on a terminal's standard output", TO_STDOUT,
     {{"a\r\n", "money\n"}}, "money", "\na^M^J ->---------\nmoney\n", 0, true, 1000, false, 0, true},

    // The pager: lines_on_page starts at 1; the pause comes once it exceeds
    // the limit, checked once per reported line.
    {"pause after the limit's count of lines", HIDDEN, {{"a.txt", "1 m\n2 m\n3 m\n4 m\n5 m\n6 m\n"}}, "m",
     "1 m\n2 m\n3 m\n" + PAUSE + "4 m\n5 m\n6 m\n" + PAUSE, 0, true, 3, true, 0, false, SEARCH_BUF_SIZE, 1},
    {"the header counts one line", TO_STDOUT, {{"a.txt", "1 m\n2 m\n3 m\n"}}, "m",
     A_HEADER + "1 m\n2 m\n" + PAUSE + "3 m\n", 0, true, 3, true},
    {"an unterminated line counts two, checked once", HIDDEN, {{"a.txt", "1 m\n2 m\n3 m"}}, "m",
     "1 m\n2 m\n3 m\n" + PAUSE, 0, true, 4, true, 0, false, SEARCH_BUF_SIZE, 1},
    {"the count runs on across files", HIDDEN, {{"a.txt", "1 m\n"}, {"b.txt", "2 m\n"}, {"c.txt", "3 m\n"}}, "m",
     "1 m\n2 m\n" + PAUSE + "3 m\n", 0, true, 2, true},
    {"list mode counts one line per name", {.list_only = true, .console_output = false},
     {{"a.txt", "m\n"}, {"b.txt", "m\n"}, {"c.txt", "m\n"}}, "m", "a.txt\nb.txt\n" + PAUSE + "c.txt\n", 0,
     true, 2, true},
    {"keys typed ahead are discarded before the prompt", HIDDEN, {{"a.txt", "1 m\n2 m\n3 m\n"}}, "m",
     "1 m\n2 m\n[ahead][ahead][p:<Press a key to continue>][key][erase]3 m\n", 0, true, 2, true, 2},
    {"without a console the count starts again and nothing waits", HIDDEN,
     {{"a.txt", "1 m\n2 m\n3 m\n4 m\n"}}, "m", "1 m\n2 m\n3 m\n4 m\n", 0, true, 2, false, 0, false,
     SEARCH_BUF_SIZE, 1},
    {"counting prints nothing and never pauses", {.count_only = true, .console_output = false},
     {{"a.txt", "m\nm\nm\nm\nm\n"}}, "m", "", 5, false, 1, true, 0, false, SEARCH_BUF_SIZE, 1},
};

TEST(reporter, case_table) {
    for (const reporter_case& c : CASES) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, so the log and the page count start clean.
        fake_device device;
        device.present = c.console;
        device.typed_ahead = c.typed_ahead;
        // The pager takes a terminal size, not a limit. Its limit is four less than the rows, so a
        // case that wants 3 lines needs a terminal of 7 rows, 80 columns wide.
        paged_output port(device, page_rules{{80, c.page_limit + 4}});
        match_reporter reporter(c.options, port, c.stdout_is_terminal);
        const pattern_set patterns(split_patterns(c.search, c.options.ignore_case, MAX_PATTERNS));
        pattern_scanner scanner(patterns);
        // One buffer serves all files of a case; its size is the block size the scan works with.
        std::vector<unsigned char> buffer(c.block);
        for (const named_file& file : c.files) {
            // Has to come before the search of each file: it sets the name and whether a header is
            // still due, which the first reported line then uses.
            reporter.start_file({file.name, !c.options.hide_names});
            memory_source source(file.data);
            search_file(scanner, source, reporter, {c.options.status_only, c.options.list_only}, buffer);
        }
        // The log is compared whole, so a header, line or pause at the wrong place fails even when
        // the text itself is right.
        EXPECT_EQ(device.log, c.log);
        EXPECT_EQ(reporter.counters().match_count, c.match_count);
        EXPECT_EQ(reporter.counters().output_done, c.output_done);
        // Taking the counters hands over the totals and resets them. That is why the reporter is
        // read before the call, for the totals, and after it, for 0 and false.
        const run_counters taken = reporter.take_counters();
        EXPECT_EQ(taken.match_count, c.match_count);
        EXPECT_EQ(taken.output_done, c.output_done);
        EXPECT_EQ(reporter.counters().match_count, 0);
        EXPECT_FALSE(reporter.counters().output_done);
        // Checked last, after the final line and any pause it caused; a value of 1 shows that the
        // count started again.
        if (c.lines_on_page != -1) {
            EXPECT_EQ(port.lines_on_page(), c.lines_on_page);
        }
    }
}

TEST(reporter, print_match_line_counts_the_header_the_line_and_an_added_line_end) {
    // Drops the text and keeps each reported count, so the test sees what the pager would be told,
    // call by call.
    struct counting_port : output_port {
        std::vector<int> counts;
        void stdout_bytes(std::string_view) override {}
        void console_text(std::string_view) override {}
        void stderr_text(std::string_view) override {}
        void lines_written(int count) override { counts.push_back(count); }
    } port;
    match_reporter reporter(TO_STDOUT, port, false);
    reporter.start_file({"a.txt", true});
    // "one\n" is bytes 0 to 3 and "two" bytes 4 to 6, both ends included, as the calls below pass
    // them.
    const auto* text = reinterpret_cast<const unsigned char*>("one\ntwo");
    reporter.print_match_line(3, text, 0, 3, 3);  // header and a line
    reporter.print_match_line(7, text, 4, 6, 3);  // a line without its line end
    reporter.print_match_line(3, text, 0, 3, 3);  // a line alone
    // One entry for each call: header and line are reported together as 2, the line and its added
    // line end as 2, a plain line as 1. Splitting a report would make the pager check its limit
    // twice for one line.
    EXPECT_EQ(port.counts, (std::vector<int>{2, 2, 1}));
    // The first call used up the header, which is why the last call, with the same arguments,
    // counts one line less.
    EXPECT_FALSE(reporter.file().header_pending);
}

// The check for death applies only where NDEBUG is not defined; otherwise the statement simply
// runs and its outcome is not tested.
TEST(pager, a_terminal_of_no_rows_is_refused_in_checked_builds) {
    fake_device device;
    EXPECT_DEBUG_DEATH(paged_output(device, page_rules{{80, 0}}), "rows >= 1");
}

}  // namespace
}  // namespace zorafind
