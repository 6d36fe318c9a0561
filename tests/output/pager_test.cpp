// The pager on a fake terminal, fed the events the reporter sends: when it
// pauses, counting the reporter's lines (standard output redirected) or the
// rows the text takes (standard output is the terminal), and what follows a
// change of the terminal's size.
#include "output/pager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "output/fake_device.h"

namespace zorafind {
namespace {

const std::string PAUSE = "[p:<Press a key to continue>][key][erase]";

// One report as the reporter sends it: the header on the console (when
// given), the line on standard output, then the count of lines.
struct report {
    std::string header;  // the name; empty: none
    std::string line;
};

report line(const std::string& text) { return {"", text}; }

std::vector<report> lines(int count, int columns) {
    std::vector<report> all;
    for (int i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i) + " ";
        all.push_back(line(number + std::string(static_cast<std::size_t>(columns) - number.size(), 'x') + "\n"));
    }
    return all;
}

std::vector<report> files(int count) {
    std::vector<report> all;
    for (int i = 1; i <= count; ++i) all.push_back({std::string("f").append(std::to_string(i)), "m\n"});
    return all;
}

std::vector<report> with_header(const std::string& name, std::vector<report> reports) {
    reports.front().header = name;
    return reports;
}

void send(paged_output& pager, const report& r) {
    int count = 1;
    if (!r.header.empty()) {
        pager.console_text("\r\n" + r.header + " ->---------\r\n");
        ++count;
    }
    pager.stdout_bytes(r.line);
    pager.lines_written(count);
}

// The log with every report's text shown as its number in the list, so
// that a case says where the pauses come: "1 2 3 | 4" is three reports, a
// pause and a fourth.
std::string outline(const std::string& log, const std::vector<report>& reports, const std::string& pause) {
    std::string text, rest = log;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        std::string shown = reports[i].line;
        if (!reports[i].header.empty()) shown = "[c:\r\n" + reports[i].header + " ->---------\r\n]" + shown;
        for (;;) {
            if (rest.rfind(shown, 0) == 0) break;
            if (rest.rfind(pause, 0) != 0) return text + " <unexpected: " + rest + ">";
            text += "| ";
            rest.erase(0, pause.size());
        }
        text += std::to_string(i + 1) + " ";
        rest.erase(0, shown.size());
    }
    while (rest.rfind(pause, 0) == 0) {
        text += "| ";
        rest.erase(0, pause.size());
    }
    if (!rest.empty()) text += "<left: " + rest + ">";
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct pager_case {
    const char* what;
    page_rules rules;
    std::vector<report> reports;
    std::string pauses;  // as outline gives them
    std::string pause = PAUSE;
};

constexpr page_rules LINES_25{{80, 25}};                     // standard output redirected: lines count
constexpr page_rules ROWS_25{{80, 25}, true, true};          // standard output on the terminal: rows count
constexpr page_rules PIPE{{80, 25}, false};                  // standard output to a pipe

const pager_case CASES[] = {
    {"short lines: the pause after 21, as with lines counted", ROWS_25, lines(22, 10),
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 | 22"},
    {"counting lines: the header counts one", LINES_25, with_header("a", lines(21, 10)),
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 | 21"},
    {"counting rows: the header counts one as well while the page fits", ROWS_25, with_header("a", lines(21, 10)),
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 | 21"},
    {"counting lines: a 200-column line counts one", LINES_25, with_header("a", lines(21, 200)),
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 | 21"},
    {"counting rows: a 200-column line counts its three rows", ROWS_25, with_header("a", lines(9, 200)),
     "1 2 3 4 5 6 7 | 8 9"},
    {"counting rows: 80 columns are still one row", ROWS_25, lines(22, 80),
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 | 22"},
    {"counting lines: one-line files scroll their headers away, one line per header", LINES_25, files(12),
     "1 2 3 4 5 6 7 8 9 10 11 | 12"},
    {"counting rows: one-line files pause before the page leaves the screen", ROWS_25, files(18),
     "1 2 3 4 5 6 7 8 | 9 10 11 12 13 14 15 16 | 17 18"},
    {"a report longer than the screen comes after a pause, and one follows it", ROWS_25,
     {line("a\n"), line(std::string(30 * 80, 'x') + "\n"), line("b\n")}, "1 | 2 | 3"},
    {"a pipe reads the output: no pause at all", PIPE, files(30), std::string(
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30")},
    {"a terminal of one row pauses after every report", {{80, 1}, true, true}, lines(3, 10), "1 | 2 | 3 |"},
    {"a terminal of four rows shows one line above the prompt", {{80, 4}, true, true}, lines(3, 10),
     "1 | 2 | 3 |"},
    {"a terminal of five rows shows one line above the prompt", {{80, 5}, true, true}, lines(3, 10),
     "1 | 2 | 3 |"},
    {"a terminal of six rows two", {{80, 6}, true, true}, lines(3, 10), "1 2 | 3"},
    {"ten columns: every row of the prompt is erased", {{10, 25}, true, true}, lines(22, 5),
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 | 22",
     "[p:<Press a key to continue>][key][erase 3]"},
    {"ten columns: lines of 20 count two and the prompt takes three rows", {{10, 25}, true, true}, lines(12, 20),
     "1 2 3 4 5 6 7 8 9 10 11 | 12", "[p:<Press a key to continue>][key][erase 3]"},
};

TEST(pager, case_table) {
    for (const pager_case& c : CASES) {
        SCOPED_TRACE(c.what);
        fake_device device;
        {
            paged_output pager(device, c.rules);
            for (const report& r : c.reports) send(pager, r);
        }
        EXPECT_EQ(outline(device.log, c.reports, c.pause), c.pauses) << ::testing::PrintToString(device.log);
    }
}

// The fake terminal takes its new size while the first pause waits.
TEST(pager, the_page_follows_a_change_of_the_terminals_size) {
    struct resize_case {
        const char* what;
        page_rules rules;
        std::vector<report> reports;
        terminal_size at_first_pause;
        std::string pauses;
        std::string pause = PAUSE;
    };
    const resize_case cases[] = {
        {"counting lines, fewer rows: a shorter page", {{80, 8}}, lines(9, 10), {80, 6}, "1 2 3 4 | 5 6 | 7 8 | 9"},
        {"counting lines, more rows: a longer page", {{80, 6}}, lines(11, 10), {80, 12},
         "1 2 | 3 4 5 6 7 8 9 10 | 11"},
        {"counting rows, narrower: the lines wrap, and so does the prompt", {{80, 8}, true, true}, lines(9, 30),
         {20, 8}, "1 2 3 4 | 5 6 | 7 8 | 9", "[p:<Press a key to continue>][key][erase 2]"},
    };
    for (const resize_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_device device;
        device.resize_at_key = c.at_first_pause;
        {
            paged_output pager(device, c.rules);
            for (const report& r : c.reports) send(pager, r);
            EXPECT_EQ(pager.page_limit(), page_limit_for(c.at_first_pause.rows));
        }
        EXPECT_EQ(outline(device.log, c.reports, c.pause), c.pauses) << ::testing::PrintToString(device.log);
    }
}

// A change while the lines go out counts from the next report on.
TEST(pager, a_change_of_size_between_reports_counts_from_the_next_one) {
    fake_device device;
    const std::vector<report> reports = lines(8, 30);
    {
        paged_output pager(device, ROWS_25);
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (i == 2) device.resized = terminal_size{20, 8};  // a page of 4; each line wraps once
            send(pager, reports[i]);
        }
    }
    // 1 + 1 + 1: the page goes on; the third line counts 2 and passes 4.
    EXPECT_EQ(outline(device.log, reports, "[p:<Press a key to continue>][key][erase 2]"), "1 2 3 | 4 5 | 6 7 | 8");
}

TEST(pager, messages_keep_their_place_among_held_reports) {
    fake_device device;
    {
        paged_output pager(device, ROWS_25);
        pager.stdout_bytes("one\n");
        pager.lines_written(1);
        pager.stderr_text("Zorafind: cannot open x: Permission denied\n");
        pager.stdout_bytes("two\n");
        pager.lines_written(1);
        pager.stdout_bytes("target string was found\n");  // a closing message: no count follows
        EXPECT_EQ(device.out, "one\ntwo\n");
    }
    EXPECT_EQ(device.log, "one\n[e:Zorafind: cannot open x: Permission denied\n]two\ntarget string was found\n");
}

TEST(pager, without_a_console_nothing_waits_and_the_count_starts_again) {
    fake_device device;
    device.present = false;
    paged_output pager(device, ROWS_25);
    for (const report& r : lines(30, 10)) send(pager, r);
    EXPECT_EQ(device.log.find("[p:"), std::string::npos);
    EXPECT_EQ(pager.lines_on_page(), 1 + 30 - 21);
}

}  // namespace
}  // namespace zorafind
