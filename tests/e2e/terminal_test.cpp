// The program on a real terminal (tmux, 80 x 25, so the pager pauses after
// 21 counted lines): the pager and its prompt, headers and names on the
// screen while standard output goes elsewhere, keys typed ahead, control
// bytes shown visibly, and the terminal modes put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

const std::string PROMPT = "<Press a key to continue>";

std::string numbered_lines(const std::string& word, int first, int last, const std::string& tail = "") {
    std::string text;
    for (int i = first; i <= last; ++i) text += word + " " + std::to_string(i) + tail + "\n";
    return text;
}

using rows = std::vector<std::string>;

// The parts one after another.
rows joined(std::initializer_list<rows> parts) {
    rows all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The two rows a file header takes on the screen.
rows header(const std::string& name) { return {"", name + " ->---------"}; }

rows match_rows(int first, int last) { return lines_of(numbered_lines("match", first, last)); }

// The first n rows of what the terminal shows now, scrolled-off lines
// included.
rows first_rows(const tmux_session& tmux, std::size_t n) {
    rows all = tmux.history();
    all.resize(std::min(all.size(), n));
    return all;
}

class terminal : public ::testing::Test {
protected:
    std::string cwd() const { return dir.path().string(); }
    temp_dir dir;
};

// Header and lines on the screen; the pause after 21 counted lines, the
// header counting one though it takes two rows; the prompt erased by the
// key and the count started again.
TEST_F(terminal, pager_pauses_after_each_page) {
    dir.write("big.txt", numbered_lines("match", 1, 60));
    tmux_session tmux(zorafind_command_line({"match", "big.txt"}), 80, 25, cwd());
    ASSERT_TRUE(tmux.started());

    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    EXPECT_EQ(tmux.history(), joined({header("big.txt"), match_rows(1, 20), {PROMPT}}))
        << tmux.dump();

    tmux.send_keys({"x"});
    ASSERT_TRUE(tmux.wait_for_text("match 41")) << tmux.dump();
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    EXPECT_EQ(tmux.history(), joined({header("big.txt"), match_rows(1, 41), {PROMPT}}))
        << tmux.dump();
    EXPECT_FALSE(tmux.exited());

    tmux.send_keys({"y"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(first_rows(tmux, 62), joined({header("big.txt"), match_rows(1, 60)})) << tmux.dump();
}

// The page is the terminal's height less 4 counted lines, at least one.
TEST_F(terminal, page_follows_terminal_height) {
    dir.write("big.txt", numbered_lines("match", 1, 60));
    struct height_case {
        int height;
        int lines_on_first_page;  // after the header
    };
    for (const height_case c : {height_case{3, 1}, {5, 1}, {8, 3}, {30, 25}, {50, 45}}) {
        SCOPED_TRACE("height " + std::to_string(c.height));
        tmux_session tmux(zorafind_command_line({"match", "big.txt"}), 80, c.height, cwd());
        ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
        EXPECT_EQ(tmux.history(), joined({header("big.txt"), match_rows(1, c.lines_on_first_page), {PROMPT}}))
            << tmux.dump();
        tmux.send_keys({"C-c"});
        EXPECT_EQ(tmux.wait_for_exit(), 130) << tmux.dump();
    }
}

// lines_on_page runs on across files; every header counts one line.
TEST_F(terminal, pager_counts_across_files) {
    dir.write("a.txt", numbered_lines("match", 1, 12));
    dir.write("b.txt", numbered_lines("match", 13, 30));
    tmux_session tmux(zorafind_command_line({"match", "*.txt"}), 80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    EXPECT_EQ(tmux.history(), joined({header("a.txt"), match_rows(1, 12), header("b.txt"), match_rows(13, 19), {PROMPT}}))
        << tmux.dump();
    tmux.send_keys({"Enter"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
}

// A last line without a line break gets one and counts twice.
TEST_F(terminal, unterminated_last_line_counts_two) {
    struct count_case {
        const char* what;
        std::string file;
        bool pauses;
    };
    const count_case cases[] = {
        {"19 lines fill the page", numbered_lines("match", 1, 19), false},
        {"the last one unterminated overfills it",
         numbered_lines("match", 1, 18) + "match 19", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("f.txt", c.file);
        tmux_session tmux(zorafind_command_line({"match", "f.txt"}) + "; echo done", 80, 25, cwd());
        ASSERT_TRUE(tmux.wait_for_text(c.pauses ? PROMPT : "done")) << tmux.dump();
        EXPECT_EQ(first_rows(tmux, 21), joined({header("f.txt"), match_rows(1, 19)}))
            << tmux.dump();
        if (c.pauses) tmux.send_keys({"x"});
        EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    }
}

// List mode counts one line per name and writes no header.
TEST_F(terminal, pager_in_list_mode) {
    rows names;
    for (int i = 10; i < 40; ++i) {
        names.push_back(std::to_string(i) + ".txt");
        dir.write(names.back(), "match\n");
    }
    tmux_session tmux(zorafind_command_line({"/l", "match", "*.txt"}), 80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    EXPECT_EQ(tmux.history(), joined({rows(names.begin(), names.begin() + 21), {PROMPT}}))
        << tmux.dump();
    tmux.send_keys({"x"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(first_rows(tmux, 30), names) << tmux.dump();
}

// With standard output in a file, the file gets only the lines; headers and
// the prompt stay on the terminal, and the pager still pauses.
TEST_F(terminal, redirected_output_still_pauses) {
    dir.write("big.txt", numbered_lines("match", 1, 30));
    dir.write("small.txt", "match 31\n");
    const auto out = dir.path() / "out.lst";
    tmux_session tmux(zorafind_command_line({"/n", "match", "*.txt"}) + " > out.lst", 80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    EXPECT_EQ(tmux.history(), joined({header("big.txt"), {PROMPT}})) << tmux.dump();
    // Everything before the pause has reached the file.
    std::string offsets, first_page;
    for (int i = 1, at = 0; i <= 30; ++i) {
        const std::string line = "match " + std::to_string(i);
        offsets += std::to_string(at) + ": " + line + "\n";
        if (i == 20) first_page = offsets;
        at += static_cast<int>(line.size()) + 1;
    }
    EXPECT_EQ(read_file_bytes(out), first_page);
    tmux.send_keys({"x"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(read_file_bytes(out), offsets + "0: match 31\n");
    EXPECT_EQ(first_rows(tmux, 4), joined({header("big.txt"), header("small.txt")}))
        << tmux.dump();
}

TEST_F(terminal, redirected_list_names_stay_on_terminal) {
    dir.write("a.txt", "match\n");
    dir.write("b.txt", "match\n");
    tmux_session tmux(zorafind_command_line({"/l", "match", "*.txt"}) + " > out.lst", 80, 25, cwd());
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(dir.read("out.lst"), "");
    EXPECT_EQ(first_rows(tmux, 2), (rows{"a.txt", "b.txt"})) << tmux.dump();
}

// With option b, headers go to standard output even on a terminal.
TEST_F(terminal, option_b_sends_headers_to_standard_output) {
    dir.write("a.txt", "match\n");
    tmux_session tmux(zorafind_command_line({"/b", "match", "a.txt"}) + " > out.txt", 80, 25, cwd());
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(dir.read("out.txt"), "\na.txt ->---------\nmatch\n");
    EXPECT_EQ(tmux.screen().find("a.txt"), std::string::npos) << tmux.dump();
}

// Keys typed while the program is held up writing its lines are discarded
// before the prompt: the pause still waits for a key of its own. The
// terminal's output is stopped (Ctrl-S) before the program starts, so that
// its first write waits until the keys are in and Ctrl-Q lets it go on.
TEST_F(terminal, keys_typed_ahead_do_not_skip_the_pause) {
    dir.write("big.txt", numbered_lines("match", 1, 40));
    tmux_session tmux("stty ixon; echo ready; while [ ! -e go ]; do sleep 0.02; done; " +
                          zorafind_command_line({"match", "big.txt"}),
                      80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text("ready")) << tmux.dump();
    tmux.send_keys({"C-s"});
    dir.write("go", "");
    std::this_thread::sleep_for(300ms);
    tmux.send_text("abc");
    tmux.send_keys({"C-q"});
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(tmux.exited()) << "a key typed ahead ended the pause\n" << tmux.dump();
    EXPECT_NE(tmux.screen().find(PROMPT), std::string::npos) << tmux.dump();
    tmux.send_keys({"z"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(tmux.screen().find(PROMPT), std::string::npos) << tmux.dump();
}

// The terminal's modes: keys without echo only while the program waits; line
// editing and echo back after the run, also when Ctrl-C ends it at a pause.
TEST_F(terminal, terminal_modes_restored) {
    dir.write("big.txt", numbered_lines("match", 1, 30));
    struct mode_case {
        const char* what;
        std::vector<std::string> keys;
        int status;
    };
    const mode_case cases[] = {
        {"after the run", {"x"}, 0},
        {"after Ctrl-C at a pause", {"C-c"}, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tmux_session tmux("trap 'echo' INT; " + zorafind_command_line({"match", "big.txt"}) +
                              "; echo status=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -e '-*icanon' -e '-*echo'; "
                              "read typed; echo typed=$typed",
                          80, 25, cwd());
        ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
        tmux.send_keys(c.keys);
        ASSERT_TRUE(tmux.wait_for_text("status=" + std::to_string(c.status))) << tmux.dump();
        ASSERT_TRUE(tmux.wait_for_text("echo")) << tmux.dump();
        const std::string shown = tmux.screen();
        EXPECT_NE(shown.find("\nicanon\necho\n"), std::string::npos) << tmux.dump();
        tmux.send_text("hello");
        EXPECT_TRUE(tmux.wait_for_text("\nhello")) << "typed text is not echoed\n" << tmux.dump();
        tmux.send_keys({"Enter"});
        EXPECT_TRUE(tmux.wait_for_text("typed=hello")) << tmux.dump();
        EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    }
}

// Control bytes of lines and names are shown in caret notation on the
// terminal, so that a file cannot drive it; redirected output keeps them.
TEST_F(terminal, control_bytes_shown_visibly) {
    const std::string line = "esc \x1b[31mred\x1b[0m bell\x07 del\x7f tab\tend money";
    dir.write("ctl.txt", line + "\n");
    dir.write("n\x1b[7mame.txt", "money\n");
    struct shown_case {
        std::vector<std::string> args;
        rows screen;
    };
    const shown_case cases[] = {
        {{"money", "ctl.txt"}, {"", "ctl.txt ->---------", "esc ^[[31mred^[[0m bell^G del^? tab     end money"}},
        {{"/b", "money", "ctl.txt"}, {"", "ctl.txt ->---------", "esc ^[[31mred^[[0m bell^G del^? tab     end money"}},
        {{"money", "n*"}, {"", "n^[[7mame.txt ->---------", "money"}},
        {{"/b", "money", "n*"}, {"", "n^[[7mame.txt ->---------", "money"}},
        {{"/l", "money", "n*"}, {"n^[[7mame.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        tmux_session tmux(zorafind_command_line(c.args), 80, 25, cwd());
        EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
        EXPECT_EQ(first_rows(tmux, c.screen.size()), c.screen) << tmux.dump();
        // Nothing reached the terminal as an attribute change.
        EXPECT_EQ(tmux.screen(true).find("\x1b["), std::string::npos) << tmux.screen(true);
    }
    // A name in a message, with standard error on the terminal.
    tmux_session message(zorafind_command_line({"money", "nope\x1b[7m*"}), 80, 25, cwd());
    EXPECT_EQ(message.wait_for_exit(), 2) << message.dump();
    EXPECT_EQ(first_rows(message, 1), rows{"No files matching nope^[[7m*"}) << message.dump();
    tmux_session redirected(zorafind_command_line({"/b", "money", "ctl.txt", "n*"}) + " > out.txt", 80, 25, cwd());
    EXPECT_EQ(redirected.wait_for_exit(), 0) << redirected.dump();
    EXPECT_EQ(dir.read("out.txt"), "\nctl.txt ->---------\n" + line + "\n\nn\x1b[7mame.txt ->---------\nmoney\n");
}

// A large file, searched where it lies mapped into memory, that shrinks
// while the pager waits for a key: the search goes on to the file's new end,
// though the terminal's own handlers for ending signals came in at the pause.
TEST_F(terminal, a_file_that_shrinks_during_a_pause_ends_there) {
    const std::string hay(63, 'h');
    std::string text = numbered_lines("match", 1, 25);
    while (text.size() < (2u << 20)) text += hay + "\n";
    text += numbered_lines("match", 26, 30);
    while (text.size() < (6u << 20)) text += hay + "\n";
    text += numbered_lines("match", 31, 35);  // past the end to come
    dir.write("big.txt", text);
    tmux_session tmux(zorafind_command_line({"match", "big.txt"}), 80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    std::filesystem::resize_file(dir.path() / "big.txt", 3u << 20);
    tmux.send_keys({"x"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.dump();
    EXPECT_EQ(first_rows(tmux, 32), joined({header("big.txt"), match_rows(1, 30)})) << tmux.dump();
}

}  // namespace
}  // namespace zorafind::e2e
