// The pager and the standard streams on a real terminal (tmux): pages that
// count the rows long lines wrap to, a page that follows a change of the
// terminal's size, the prompt seen on the terminal whatever standard error
// is, a prompt erased on every row it wrapped to; standard output into a
// pipe (the run goes on as without a terminal), standard input through "-",
// input from a pipe kept open or from the terminal itself, searched as it
// comes, and closing messages that end their line on the terminal.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

const std::string PROMPT = "<Press a key to continue>";

// Lines "match N", filled with x to width columns when that is longer.
std::string numbered_lines(int first, int last, std::size_t width = 0) {
    std::string text;
    for (int i = first; i <= last; ++i) {
        std::string line = "match " + std::to_string(i);
        if (line.size() < width) {
            line += ' ';
            line.append(width - line.size(), 'x');
        }
        text += line + "\n";
    }
    return text;
}

using rows = std::vector<std::string>;

// Rows without tmux's note on an ended command and the empty rows at the
// end.
rows without_note(rows shown) {
    while (!shown.empty() && (shown.back().empty() || shown.back().rfind("Pane is dead", 0) == 0)) shown.pop_back();
    return shown;
}

// The screen's rows.
rows screen_rows(const tmux_session& tmux) { return without_note(lines_of(tmux.screen())); }

// Every row shown, those scrolled off the top first; the first row may be
// among them though nothing scrolled, as tmux sizes the pane after the
// command has started.
rows all_rows(const tmux_session& tmux) { return without_note(tmux.history()); }

class pipeline : public ::testing::Test {
protected:
    std::string cwd() const { return dir.path().string(); }
    temp_dir dir;
};

// 200-column lines take three rows each: the first page stops before its
// header scrolls away, and so does every page after it; nothing has gone
// off the top of the screen unseen.
TEST_F(pipeline, long_lines_wrap_and_the_first_page_keeps_its_header) {
    dir.write("wide.txt", numbered_lines(1, 30, 200));
    tmux_session tmux(zorafind_command_line({"match", "wide.txt"}), 80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    const rows first = all_rows(tmux);
    // 7 lines of 3 rows: the header's count and theirs pass the page of 21.
    ASSERT_EQ(first.size(), 2u + 7 * 3 + 1) << "rows scrolled away before the pause\n" << tmux.dump();
    EXPECT_EQ(first[1], "wide.txt ->---------") << tmux.dump();
    EXPECT_EQ(first.back(), PROMPT) << tmux.dump();

    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for_text("match 14 x")) << tmux.dump();
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    const rows second = screen_rows(tmux);
    // The page's first line is still in sight above the prompt.
    bool line_8_shown = false;
    for (const std::string& row : second) line_8_shown = line_8_shown || row.rfind("match 8 x", 0) == 0;
    EXPECT_TRUE(line_8_shown) << tmux.dump();
    tmux.send_keys({"C-c"});
    EXPECT_EQ(tmux.wait_for_exit(), 130) << tmux.dump();
}

// Made smaller while the prompt waits, the terminal's next page is shorter;
// made larger, longer.
TEST_F(pipeline, a_resize_during_the_pause_changes_the_page) {
    dir.write("big.txt", numbered_lines(1, 80));
    tmux_session tmux(zorafind_command_line({"/h", "match", "big.txt"}), 80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    EXPECT_EQ(screen_rows(tmux).back(), PROMPT) << tmux.dump();
    ASSERT_NE(tmux.screen().find("match 21\n"), std::string::npos) << tmux.dump();

    ASSERT_TRUE(tmux.resize(80, 12)) << tmux.dump();  // a page of 8
    tmux.send_keys({"x"});
    ASSERT_TRUE(tmux.wait_for_text("match 29")) << tmux.dump();
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    rows shown = screen_rows(tmux);
    ASSERT_GE(shown.size(), 2u) << tmux.dump();
    EXPECT_EQ(shown[shown.size() - 2], "match 29") << tmux.dump();
    EXPECT_EQ(shown.back(), PROMPT) << tmux.dump();

    ASSERT_TRUE(tmux.resize(80, 30)) << tmux.dump();  // a page of 26
    tmux.send_keys({"x"});
    ASSERT_TRUE(tmux.wait_for_text("match 55")) << tmux.dump();
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    shown = screen_rows(tmux);
    ASSERT_GE(shown.size(), 2u) << tmux.dump();
    EXPECT_EQ(shown[shown.size() - 2], "match 55") << tmux.dump();
    tmux.send_keys({"C-c"});
    EXPECT_EQ(tmux.wait_for_exit(), 130) << tmux.dump();
}

// On a terminal 10 columns wide the prompt takes three rows; the key
// erases all three and the next lines take their place.
TEST_F(pipeline, the_prompt_is_erased_on_every_row_it_wrapped_to) {
    dir.write("big.txt", numbered_lines(1, 40));
    tmux_session tmux(zorafind_command_line({"/h", "match", "big.txt"}), 10, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text("inue>")) << tmux.dump();
    const rows paused = screen_rows(tmux);
    ASSERT_GE(paused.size(), 3u) << tmux.dump();
    EXPECT_EQ(rows(paused.end() - 3, paused.end()), (rows{"<Press a k", "ey to cont", "inue>"})) << tmux.dump();
    tmux.send_keys({"x"});
    ASSERT_TRUE(tmux.wait_for_text("match 40")) << tmux.dump();
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    for (const std::string& row : tmux.history()) {
        EXPECT_EQ(row.find("<Press"), std::string::npos) << tmux.dump();
        EXPECT_EQ(row.find("ey to cont"), std::string::npos) << tmux.dump();
        EXPECT_EQ(row.find("inue>"), std::string::npos) << tmux.dump();
    }
}

// The prompt is seen whatever standard error is: on standard error when
// that is the terminal, else on the terminal itself; never in a file.
TEST_F(pipeline, the_prompt_is_seen_with_standard_error_redirected) {
    dir.write("big.txt", numbered_lines(1, 30));
    // Standard output into a file or a device keeps the headers on the
    // screen and the pauses.
    const char* const redirects[] = {" 2>/dev/null", " 2>err.txt", " > out.txt 2>/dev/null", " > /dev/null"};
    for (const char* redirect : redirects) {
        SCOPED_TRACE(redirect);
        std::filesystem::remove(dir.path() / "out.txt");
        tmux_session tmux(zorafind_command_line({"match", "big.txt"}) + redirect, 80, 25, cwd());
        ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
        EXPECT_NE(tmux.screen().find("big.txt ->---------"), std::string::npos) << tmux.dump();
        tmux.send_keys({"x"});
        EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
        EXPECT_EQ(tmux.screen().find(PROMPT), std::string::npos) << tmux.dump();
        if (std::filesystem::exists(dir.path() / "err.txt")) {
            EXPECT_EQ(dir.read("err.txt"), "");
        }
        if (std::filesystem::exists(dir.path() / "out.txt")) {
            EXPECT_EQ(dir.read("out.txt"), numbered_lines(1, 30));
        }
    }
}

// Into a pipe, the run goes on as without a terminal: the headers go down
// the pipe with the lines, and nothing pauses or reads keys.
TEST_F(pipeline, a_pipe_gets_the_headers_and_nothing_waits) {
    dir.write("big.txt", numbered_lines(1, 60));
    tmux_session tmux(zorafind_command_line({"match", "big.txt"}) + " | cat > piped.txt; " +
                          zorafind_command_line({"/l", "match", "big.txt"}) + " | wc -l",
                      80, 25, cwd());
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(dir.read("piped.txt"), "\nbig.txt ->---------\n" + numbered_lines(1, 60));
    EXPECT_EQ(all_rows(tmux), rows{"1"}) << tmux.dump();
}

// The help into a pipe is the plain help, as without a terminal, and the
// screen is left alone.
TEST_F(pipeline, the_help_into_a_pipe_is_printed_plain) {
    tmux_session tmux("echo earlier; " + zorafind_command_line({}) + " | cat > short.txt; " +
                          zorafind_command_line({"/?"}) + " | cat > extended.txt",
                      80, 25, cwd());
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(dir.read("short.txt"), run_zorafind({}).out);
    EXPECT_EQ(dir.read("extended.txt"), run_zorafind({"/?"}).out);
    EXPECT_EQ(all_rows(tmux), rows{"earlier"}) << tmux.dump();
}

// Standard input through "-", with its name in the header; keys still come
// from the terminal, which stays the user's after the run.
TEST_F(pipeline, standard_input_through_a_dash) {
    dir.write("big.txt", numbered_lines(1, 30));
    dir.write("-", "a file called dash: match\n");
    tmux_session tmux("cat big.txt | " + zorafind_command_line({"match", "-", "./-"}) + "; echo status=$?", 80,
                      25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    const rows first = screen_rows(tmux);
    ASSERT_GE(first.size(), 2u) << tmux.dump();
    EXPECT_EQ(first[1], "(standard input) ->---------") << tmux.dump();
    tmux.send_keys({"x"});
    ASSERT_TRUE(tmux.wait_for_text("status=0")) << tmux.dump();
    const rows last = screen_rows(tmux);
    ASSERT_GE(last.size(), 5u) << tmux.dump();
    EXPECT_EQ(rows(last.end() - 5, last.end()),
              (rows{"match 30", "", "- ->---------", "a file called dash: match", "status=0"}))
        << tmux.dump();
}

// From a pipe that its writer keeps open, the lines reach the terminal as
// they come, page by page, the pause waiting for a key from the terminal.
TEST_F(pipeline, lines_from_a_pipe_kept_open_reach_the_terminal_as_they_come) {
    dir.write("big.txt", numbered_lines(1, 30));
    tmux_session tmux("(cat big.txt; exec sleep 600) | " + zorafind_command_line({"match", "-"}), 80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    tmux.send_keys({"x"});
    ASSERT_TRUE(tmux.wait_for_text("match 30")) << tmux.dump();
    EXPECT_FALSE(tmux.exited()) << tmux.dump();
    EXPECT_EQ(screen_rows(tmux).back(), "match 30") << tmux.dump();
    tmux.send_keys({"C-c"});
    EXPECT_EQ(tmux.wait_for_exit(), 130) << tmux.dump();
}

// Standard input the terminal itself: each line typed is searched when it
// is entered, and the end of input ends the run.
TEST_F(pipeline, lines_typed_at_the_terminal_are_searched_as_they_are_entered) {
    tmux_session tmux(zorafind_command_line({"match", "-"}) + "; echo status=$?", 80, 25, cwd());
    tmux.send_text("no\n");
    tmux.send_text("a match\n");
    ASSERT_TRUE(tmux.wait_for_text("(standard input) ->---------\na match")) << tmux.dump();
    EXPECT_FALSE(tmux.exited()) << tmux.dump();
    tmux.send_keys({"C-d"});
    ASSERT_TRUE(tmux.wait_for_text("status=0")) << tmux.dump();
    // The typed lines show as the terminal echoes them; the first row may
    // have gone while tmux sized the pane.
    const rows shown = screen_rows(tmux);
    ASSERT_GE(shown.size(), 5u) << tmux.dump();
    EXPECT_EQ(rows(shown.end() - 5, shown.end()),
              (rows{"a match", "", "(standard input) ->---------", "a match", "status=0"}))
        << tmux.dump();
}

// The closing messages end their line on the terminal, so the next output
// starts on a line of its own; into a file their bytes stay as they are.
TEST_F(pipeline, closing_messages_end_their_line_on_a_terminal) {
    dir.write("a.txt", "match\n");
    tmux_session tmux(zorafind_command_line({"zzz", "a.txt"}) + "; echo next; " +
                          zorafind_command_line({"/s", "match", "a.txt"}) + "; echo next; " +
                          zorafind_command_line({"zzz", "a.txt"}) + " > out.txt",
                      80, 25, cwd());
    EXPECT_EQ(tmux.wait_for_exit(), 1) << tmux.dump();
    EXPECT_EQ(all_rows(tmux), (rows{"target string was not found.", "next", "target string was found", "next"}))
        << tmux.dump();
    EXPECT_EQ(dir.read("out.txt"), "target string was not found.");
}

}  // namespace
}  // namespace zorafind::e2e
