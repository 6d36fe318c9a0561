// The driver in process, on files in memory and a fake terminal: options,
// the walk over the specifications, the closing messages and the exit
// status, as the command line's rules say.
#include "run/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "output/fake_device.h"
#include "run/fake_files.h"
#include "sample_texts.h"

namespace zorafind {
namespace {

using namespace samples;
using strings = std::vector<std::string>;

// Specifications are looked up by their exact text; nothing expands a wildcard. So *.txt names
// just a, b and c although slash.txt ends the same way, and nosuch*, which is not in the map,
// names no file. When a file is opened it is found by path alone, so a path listed under several
// specifications must have the same data in each.
fake_files sample_files() {
    const fake_file a{"a.txt", A_TXT}, b{"b.txt", B_TXT}, c{"c.txt", C_LINES};
    fake_files files;
    files.specs = {
        {"*.txt", {a, b, c}},
        {"a.txt", {a}},
        {"b.txt", {b}},
        {"c.txt", {c}},
        {"slash.txt", {{"slash.txt", "a/b\nc\n"}}},
        {"locked*", {{"d/locked.txt", "money\n", EACCES}, c}},
        {"broken.txt", {{"broken.txt", "money\n", 0, EIO}}},
        {"out*", {{"out.txt", "money\n", 0, 0, true}, c}},
        {"many.txt", {{"many.txt", "1 m\n2 m\n3 m\n4 m\n"}}},
        {"name\x1b[2J", {}},
        {"./-", {{"./-", "a file called -\nmoney\n"}}},
        {"half*", {c}},
    };
    // The last line has no newline on purpose: the tests of "-" check that it is still searched
    // and is printed with one.
    files.standard_input = "piped money\nand more\nmoney on the last line";
    // The two cases differ in what is left to search: unreadable* has no entry in specs, so its
    // error comes with no files, while half* still yields c.txt beside its error.
    files.directory_errors = {{"unreadable*", EACCES}, {"half*", EIO}};
    return files;
}

// The tests fill this by position, as in {true, 25, true, true}, so a new field belongs at the
// end; one put in the middle would shift the values of those cases.
struct terminal_facts {
    bool console = false;  // a console and keyboard
    int rows = 25;
    bool stdout_is_terminal = false;
    bool stderr_is_terminal = false;
    int columns = 80;
    bool stdout_is_pipe = false;
};

struct driver_result {
    // No case expects -1, so a status that was never filled in cannot pass for a result.
    int status = -1;
    // Besides out and err, the device keeps a log that holds both streams and the console's
    // actions in one sequence, which is what the tests of order compare.
    fake_device device;
    strings opened;
    std::vector<int> helps;  // the help screens shown: 0 short, 1 extended
};

// The files are taken by value and the default is built anew for each call. A run uses its files
// up, as opening standard input empties it and each opening adds to opened, so runs must not share
// one set.
driver_result run_driver(const strings& args, const terminal_facts& facts = {},
                         fake_files files = sample_files()) {
    driver_result r;
    r.device.present = facts.console;
    run_environment environment{files,
                                r.device,
                                [&](int extended) {
                                    r.helps.push_back(extended);
                                    // The mark in the log shows where the help came among the
                                    // messages; helps alone could not tell that.
                                    r.device.log += "[help]";
                                },
                                facts.rows,
                                facts.stdout_is_terminal,
                                facts.stderr_is_terminal,
                                facts.columns,
                                facts.stdout_is_pipe};
    strings line = {"zorafind"};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of line, so line must not be changed or outgrown until
    // the run is over.
    for (std::string& arg : line) argv.push_back(arg.data());
    // As for main, the array ends with a null pointer that the count does not include: line.size()
    // is passed, one less than argv.size().
    argv.push_back(nullptr);
    r.status = run_zorafind(static_cast<int>(line.size()), argv.data(), environment);
    r.opened = files.opened;
    return r;
}

// The quotes keep an empty argument, or one with blanks or newlines, visible in the trace of a
// failed case.
std::string joined(const strings& args) {
    std::string text;
    for (const std::string& a : args) text += "'" + a + "' ";
    return text;
}

struct driver_case {
    strings args;
    std::string out;
    std::string err;
    int status;
    std::vector<int> helps = {};
    // An empty optional leaves the openings unchecked, while strings{} demands that no file was
    // opened. A case must therefore write strings{} in full, as a bare {} would check nothing.
    std::optional<strings> opened = std::nullopt;  // checked when given
    terminal_facts facts = {};
};

// Output, errors, status and help screens are compared for each case, so a case that leaves helps
// out also states that no help is shown.
void expect_run(const driver_case& c) {
    SCOPED_TRACE(joined(c.args));
    const driver_result r = run_driver(c.args, c.facts);
    EXPECT_EQ(r.device.out, c.out);
    EXPECT_EQ(r.device.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.helps, c.helps);
    if (c.opened) {
        EXPECT_EQ(r.opened, *c.opened);
    }
}

// Letters of a group are taken from left to right, in either case, and the first that settles the
// matter ends it: /c?x shows the extended help and never complains of x, while /mX? complains of x
// and shows the short help. A slash inside a group is no separator, so /m/c is refused for its
// second slash, but a slash alone is an ordinary pattern.
TEST(driver, option_groups) {
    const driver_case cases[] = {
        {{}, "", "", 1, {0}, strings{}},
        {{"/?"}, "", "", 1, {1}},
        {{"/c?x", "money", "a.txt"}, "", "", 1, {1}, strings{}},
        {{"/?x", "money", "a.txt"}, "", "", 1, {1}, strings{}},
        {{"/MC", "money", "a.txt"}, "Total matches 2\n", "", 0},
        {{"/c", "money", "a.txt"}, "Total matches 4\n", "", 0},
        {{"/m", "/c", "money", "a.txt"}, "Total matches 2\n", "", 0},
        {{"/m/c", "money", "a.txt"}, "", "Zorafind: invalid option: -/\n", 1, {0}, strings{}},
        {{"/x"}, "", "Zorafind: invalid option: -x\n", 1, {0}},
        {{"/mX?", "money", "a.txt"}, "", "Zorafind: invalid option: -x\n", 1, {0}},
        {{"money"}, "Zorafind: no pattern specified\n", "", 1, {0}},
        {{"/c", "money"}, "Zorafind: no pattern specified\n", "", 1, {0}},
        {{"/", "slash.txt"}, "\nslash.txt ->---------\na/b\n", "", 0},
        {{"/h", "money", "c.txt"}, C_LINES, "", 0},
        {{"/n", "money", "c.txt"}, C_HEADER + "0: " + C_LINES, "", 0},
        {{"/m", "Money", "*.txt"}, A_HEADER + "last Money\n" + C_HEADER + C_LINES, "", 0},
    };
    for (const driver_case& c : cases) expect_run(c);
}

// What was printed before the stop remains, as for a.txt ahead of nosuch*, but the closing
// messages are left out: with /c not even the total so far appears. The status is 2 although a
// match was found.
TEST(driver, specifications_in_order_and_the_stop_at_one_that_matches_nothing) {
    const driver_case cases[] = {
        {{"money", "*.txt"}, A_HEADER + A_LINES + C_HEADER + C_LINES, "", 0, {}, strings{"a.txt", "b.txt", "c.txt"}},
        {{"money", "c.txt", "a.txt"}, C_HEADER + C_LINES + A_HEADER + A_LINES, "", 0},
        {{"money", "a.txt", "nosuch*"}, A_HEADER + A_LINES, "No files matching nosuch*\n", 2},
        {{"/c", "money", "a.txt", "nosuch*"}, "", "No files matching nosuch*\n", 2},
        {{"money", "nosuch*", "a.txt"}, "", "No files matching nosuch*\n", 2, {}, strings{}},
    };
    for (const driver_case& c : cases) expect_run(c);
}

// An empty pattern, or one of newlines only, is not refused: the files are opened and searched,
// and nothing matches. The total of 5 for *.txt is the 4 of a.txt and the 1 of c.txt.
TEST(driver, closing_messages_and_exit_statuses) {
    const driver_case cases[] = {
        {{"zzz", "*.txt"}, NOT_FOUND, "", 1},
        {{"/c", "zzz", "a.txt"}, "Total matches 0\n" + NOT_FOUND, "", 1},
        {{"/c", "money", "*.txt"}, "Total matches 5\n", "", 0},
        {{"", "*.txt"}, NOT_FOUND, "", 1, {}, strings{"a.txt", "b.txt", "c.txt"}},
        {{"\n\n", "a.txt"}, NOT_FOUND, "", 1},
    };
    for (const driver_case& c : cases) expect_run(c);
}

TEST(driver, status_only_and_list_only) {
    const driver_case cases[] = {
        {{"/s", "money", "b.txt", "c.txt", "a.txt"}, FOUND, "", 0, {}, strings{"b.txt", "c.txt"}},
        {{"/scln", "money", "*.txt"}, FOUND, "", 0, {}, strings{"a.txt"}},
        {{"/s", "zzz", "*.txt"}, NOT_FOUND, "", 1, {}, strings{"a.txt", "b.txt", "c.txt"}},
        {{"/s", "money", "b.txt", "nosuch*"}, "", "No files matching nosuch*\n", 2},
        {{"/l", "money", "*.txt"}, "a.txt\nc.txt\n", "", 0},
        {{"/lhn", "money", "*.txt"}, "a.txt\nc.txt\n", "", 0},
        {{"/lc", "money", "*.txt"}, "Total matches 2\n", "", 0},
        {{"/l", "zzz", "*.txt"}, NOT_FOUND, "", 1},
    };
    for (const driver_case& c : cases) expect_run(c);
}

// A file that cannot be searched does not stop the walk. It raises the status to 2 only when
// nothing matched anywhere; with a match the status stays 0. The data before a read error still
// counts, so broken.txt prints its line and then reports the error.
TEST(driver, files_that_cannot_be_searched) {
    const std::string locked = "Zorafind: cannot open d/locked.txt: Permission denied\n";
    const std::string broken = "Zorafind: read error in broken.txt: Input/output error\n";
    const std::string own = "Zorafind: not searching out.txt: it is standard output\n";
    const driver_case cases[] = {
        {{"money", "locked*"}, C_HEADER + C_LINES, locked, 0},
        {{"zzz", "locked*"}, NOT_FOUND, locked, 2},
        {{"money", "broken.txt"}, "\nbroken.txt ->---------\nmoney\n", broken, 0},
        {{"zzz", "broken.txt"}, NOT_FOUND, broken, 2},
        {{"money", "out*"}, C_HEADER + C_LINES, own, 0},
        {{"zzz", "out*"}, NOT_FOUND, own, 2},
        // A directory that cannot be read, or only in part.
        {{"money", "unreadable*", "a.txt"}, "",
         "Zorafind: cannot read directory .: Permission denied\nNo files matching unreadable*\n", 2, {}, strings{}},
        {{"money", "half*"}, C_HEADER + C_LINES, "Zorafind: cannot read directory .: Input/output error\n", 0},
    };
    for (const driver_case& c : cases) expect_run(c);
}

// On a terminal the escape byte is written as ^[, so a name cannot act on the screen; elsewhere
// the bytes pass unchanged. The fourth of the facts, stderr_is_terminal, makes the difference.
// Only the first unknown letter of a group is named, which is why [2J is missing from the option's
// message.
TEST(driver, names_and_options_in_messages_as_typed_unless_standard_error_is_a_terminal) {
    const driver_case cases[] = {
        {{"money", "name\x1b[2J"}, "", "No files matching name\x1b[2J\n", 2},
        {{"money", "name\x1b[2J"}, "", "No files matching name^[[2J\n", 2, {}, std::nullopt, {false, 25, false, true}},
        {{"/\x1b[2J"}, "", "Zorafind: invalid option: -\x1b\n", 1, {0}},
        {{"/\x1b[2J"}, "", "Zorafind: invalid option: -^[\n", 1, {0}, std::nullopt, {false, 25, false, true}},
    };
    for (const driver_case& c : cases) expect_run(c);
}

TEST(driver, headers_on_the_console_unless_b) {
    const terminal_facts screen{true, 25, true, true};
    const driver_result on = run_driver({"money", "c.txt"}, screen);
    EXPECT_EQ(on.device.log, "[c:\r\nc.txt ->---------\r\n]" + C_LINES);
    // The facts are those left by the latest run, so they must be checked before the next
    // run_driver replaces them.
    EXPECT_TRUE(console_facts().direct_video);

    const driver_result b = run_driver({"/b", "money", "c.txt"}, screen);
    EXPECT_EQ(b.device.log, C_HEADER + C_LINES);
    EXPECT_FALSE(console_facts().direct_video);

    const driver_result list = run_driver({"/l", "money", "*.txt"}, screen);
    EXPECT_EQ(list.device.log, "[c:a.txt\r\n][c:c.txt\r\n]");
}

// With 6 rows the page is 6 - 4 = 2 lines, so the four lines pause after the second and again
// after the fourth, although nothing follows it.
TEST(driver, the_page_is_the_screen_height_less_four) {
    const std::string pause = "[p:<Press a key to continue>][key][erase]";
    const driver_result r = run_driver({"/h", "m", "many.txt"}, {true, 6});
    EXPECT_EQ(r.device.log, "1 m\n2 m\n" + pause + "3 m\n4 m\n" + pause);
    EXPECT_EQ(console_facts().scr_lines, 6);
    EXPECT_EQ(console_facts().page_limit, 2);
}

// The console is present and 6 rows would give pages of 2, yet the four lines come without a pause
// and the headers and names without the direct console writes: the pipe overrides both.
TEST(driver, a_pipe_on_standard_output_runs_as_without_a_terminal) {
    terminal_facts piped{true, 6};
    piped.stdout_is_pipe = true;
    const driver_result lines = run_driver({"money", "*.txt"}, piped);
    EXPECT_EQ(lines.device.log, A_HEADER + A_LINES + C_HEADER + C_LINES);
    const driver_result names = run_driver({"/l", "money", "*.txt"}, piped);
    EXPECT_EQ(names.device.log, "a.txt\nc.txt\n");
    const driver_result many = run_driver({"/h", "m", "many.txt"}, piped);
    EXPECT_EQ(many.device.log, "1 m\n2 m\n3 m\n4 m\n");
}

TEST(driver, messages_come_before_the_help_on_a_terminal) {
    const terminal_facts terminal{true, 25, true, true};
    EXPECT_EQ(run_driver({"money"}, terminal).device.log, "Zorafind: no pattern specified\n[help]");
    EXPECT_EQ(run_driver({"/x"}, terminal).device.log, "[e:Zorafind: invalid option: -x\n][help]");
}

// Standard output decides: in the case with only standard error on a terminal, no newline is
// added.
TEST(driver, closing_messages_end_their_line_on_a_terminal) {
    const terminal_facts terminal{true, 25, true, true};
    const driver_case cases[] = {
        {{"zzz", "*.txt"}, NOT_FOUND + "\n", "", 1, {}, std::nullopt, terminal},
        {{"/s", "money", "*.txt"}, FOUND + "\n", "", 0, {}, std::nullopt, terminal},
        {{"/c", "zzz", "a.txt"}, "Total matches 0\n" + NOT_FOUND + "\n", "", 1, {}, std::nullopt, terminal},
        // Into a file or a pipe, the bytes stay as they were.
        {{"zzz", "*.txt"}, NOT_FOUND, "", 1, {}, std::nullopt, {true, 25, false, true}},
        {{"/s", "money", "*.txt"}, FOUND, "", 0},
    };
    for (const driver_case& c : cases) expect_run(c);
}

TEST(driver, standard_input_through_a_dash) {
    const std::string header = "\n(standard input) ->---------\n";
    // Standard input comes in pieces of 7 bytes, so the first match is split, "piped m" and then
    // "oney\nan", and must be found across the border. In the /n case below, 16 is the offset of
    // the match and not of its line: 12 bytes for the first line, then 4 for "and ".
    const std::string found = "piped money\nmoney on the last line\n";
    const driver_case cases[] = {
        {{"money", "-"}, header + found, "", 0, {}, strings{"-"}},
        {{"/l", "money", "-"}, "(standard input)\n", "", 0},
        {{"/c", "money", "-"}, "Total matches 2\n", "", 0},
        {{"/n", "/h", "more", "-"}, "16: and more\n", "", 0},
        {{"money", "c.txt", "-", "./-"},
         C_HEADER + C_LINES + header + found + "\n- ->---------\nmoney\n", "", 0, {}, strings{"c.txt", "-", "./-"}},
        {{"zzz", "-"}, NOT_FOUND, "", 1},
        // Read once: a second dash finds it at its end.
        {{"/c", "money", "-", "-"}, "Total matches 2\n", "", 0},
    };
    for (const driver_case& c : cases) expect_run(c);

    // The fake then gives no source for standard input. As nothing else was searched or found, the
    // status is 2, as for any file that is passed over.
    fake_files same = sample_files();
    same.standard_input_is_output = true;
    const driver_result r = run_driver({"money", "-"}, {}, same);
    EXPECT_EQ(r.device.err, "Zorafind: not searching (standard input): it is standard output\n");
    EXPECT_EQ(r.status, 2);
}

TEST(driver, the_page_counts_rows_when_standard_output_is_the_terminal) {
    const std::string pause = "[p:<Press a key to continue>][key][erase]";
    fake_files files = sample_files();
    files.specs["wide.txt"] = {{"wide.txt", "1 m" + std::string(40, 'x') + "\n2 m\n3 m\n4 m\n"}};
    terminal_facts narrow{true, 7, true, true};  // a page of 3
    narrow.columns = 40;
    // The first line has 43 characters and takes two rows of 40, so with "2 m" the page of 3 is
    // full after two lines. The remaining two rows do not fill another, so no pause ends the
    // output.
    EXPECT_EQ(run_driver({"/h", "m", "wide.txt"}, narrow, files).device.log,
              "1 m" + std::string(40, 'x') + "\n2 m\n" + pause + "3 m\n4 m\n");
    terminal_facts redirected{true, 7, false, true};
    redirected.columns = 40;
    // Away from the terminal the width does not matter: each line counts as one, and the pause
    // comes after the third.
    EXPECT_EQ(run_driver({"/h", "m", "wide.txt"}, redirected, files).device.log,
              "1 m" + std::string(40, 'x') + "\n2 m\n3 m\n" + pause + "4 m\n");
}

// The console facts outlive a run, so each run must set up its own state. The total must be 5 in
// the second round too, not 10, and the paged run in between must not affect the plain one after
// it.
TEST(driver, runs_one_after_another_in_one_process) {
    const strings counting = {"/c", "money", "*.txt"};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(run_driver(counting).device.out, "Total matches 5\n");
        EXPECT_EQ(run_driver({"/h", "m", "many.txt"}, {true, 6}).device.log,
                  "1 m\n2 m\n[p:<Press a key to continue>][key][erase]3 m\n4 m\n"
                  "[p:<Press a key to continue>][key][erase]");
        EXPECT_EQ(run_driver({"money", "a.txt"}).device.out, A_HEADER + A_LINES);
    }
}

}  // namespace
}  // namespace zorafind
