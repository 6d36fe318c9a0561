// The program on the terminal types people use (tmux panes with TERM set
// for the program): the escape sequences come from the type's terminfo
// entry, the help popup only where the terminal can give its screen back and
// the popup fits, plain help lines that leave the screen as it was
// elsewhere, a change of size while the help shows, and bytes from files
// that cannot drive the terminal.
//
// Each pane shows two earlier lines, then runs the program with its TERM
// and locale; every byte the pane receives is also written to a file
// (tmux pipe-pane), and the pane's tmux server, named by $TMUX, tells
// whether the alternate screen is on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

const std::vector<std::string> EARLIER = {"earlier line 1", "earlier line 2"};
const char* const SHORT_LAST = "must be enclosed within";
const char* const EXTENDED_LAST = "'-m' is invalid.";

// A pane that runs the program with args under the terminal type term and
// the locale locale, in a scratch directory that setup may fill first.
class typed_pane {
public:
    typed_pane(const std::string& term, const std::vector<std::string>& args, int width, int height,
               const std::string& locale = "C.UTF-8", const std::function<void(const temp_dir&)>& setup = nullptr)
        : tmux(pane_command(dir, setup, term, locale, args), width, height, dir.path().string()) {}

    // Whether the pane started; the program may have ended already.
    bool ready() {
        return tmux.started() && wait_until([&] { return dir.read("tmux.env").find(',') != std::string::npos; });
    }

    // Every byte the pane was sent so far.
    std::string sent() const { return dir.read("sent.log"); }

    // What the pane showed, scrolled-off lines included, without tmux's
    // note on the ended command and the empty rows at the end.
    std::vector<std::string> shown() const {
        std::vector<std::string> rows = tmux.history();
        if (!rows.empty() && rows.back().rfind("Pane is dead", 0) == 0) rows.pop_back();
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }

    bool alternate_screen() const { return query("#{alternate_on}") == "1"; }

    void resize(int width, int height) const {
        server({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
    }

    temp_dir dir;
    tmux_session tmux;

private:
    static std::string pane_command(const temp_dir& dir, const std::function<void(const temp_dir&)>& setup,
                                    const std::string& term, const std::string& locale,
                                    const std::vector<std::string>& args) {
        if (setup) setup(dir);
        const std::string log = shell_quote((dir.path() / "sent.log").string());
        return "echo \"$TMUX\" > tmux.env; tmux pipe-pane -O 'cat > '" + shell_quote(log) +
               "; sleep 0.3; printf '" + EARLIER[0] + "\\n" + EARLIER[1] + "\\n'; env TERM=" + term +
               " LC_ALL=" + locale + " " + zorafind_command_line(args);
    }

    std::string server(std::vector<std::string> args) const {
        const std::string env = dir.read("tmux.env");
        args.insert(args.begin(), {"tmux", "-S", env.substr(0, env.find(','))});
        return run_command(args, "", std::nullopt, 10s).out;
    }

    std::string query(const std::string& format) const {
        const std::string answer = server({"display-message", "-p", "-t", "t", format});
        return answer.substr(0, answer.find('\n'));
    }
};

// The help as the program writes it without a terminal.
std::vector<std::string> plain_help(const std::vector<std::string>& args) { return lines_of(run_zorafind(args).out); }

// The earlier lines, then the plain help, as rows of a terminal width
// columns wide, trailing blanks cut as tmux shows rows.
std::vector<std::string> earlier_then_help(const std::vector<std::string>& args, int width) {
    std::vector<std::string> rows = EARLIER;
    const std::size_t columns = static_cast<std::size_t>(width);
    for (const std::string& line : plain_help(args))
        for (std::size_t at = 0; at == 0 || at < line.size(); at += columns) {
            std::string row = line.substr(at, columns);
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
        }
    return rows;
}

bool has_escape(const std::string& bytes) {
    return bytes.find('\x1b') != std::string::npos || bytes.find('\x9b') != std::string::npos;
}

struct plain_case {
    const char* term;
    std::vector<std::string> args;
    int width, height;
    const char* why;
};

// The help where a popup could not give the screen back, or does not fit
// with its shadow.
const plain_case PLAIN_CASES[] = {
    {"dumb", {}, 80, 25, "no capabilities at all"},
    {"no-such-terminal", {"/?"}, 80, 25, "no terminfo entry"},
    {"vt100", {}, 80, 25, "no alternate screen"},
    {"linux", {"/?"}, 80, 25, "no alternate screen"},
    {"xterm-256color", {}, 60, 15, "too small"},
    {"tmux-256color", {"/?"}, 60, 25, "too narrow"},
    {"tmux-256color", {}, 80, 15, "too short"},
    {"xterm-256color", {"/?"}, 79, 25, "one column too few"},
    {"screen-256color", {}, 80, 20, "one row too few for the short help"},
    {"xterm-256color", {"/?"}, 80, 22, "one row too few for the extended help"},
};

TEST(terminal_types, plain_help_leaves_the_earlier_screen_in_place) {
    for (const plain_case& c : PLAIN_CASES) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + ": " +
                     c.why);
        typed_pane pane(c.term, c.args, c.width, c.height);
        ASSERT_TRUE(pane.ready()) << pane.tmux.dump();
        EXPECT_EQ(pane.tmux.wait_for_exit(), 1);
        EXPECT_FALSE(pane.alternate_screen());
        EXPECT_EQ(pane.shown(), earlier_then_help(c.args, c.width)) << pane.tmux.dump();
    }
}

// Under dumb or an unknown type, nothing but text reaches the terminal: not
// from the help, the pager's pause and its erasure, nor from a file that
// holds escape sequences.
TEST(terminal_types, no_escape_sequence_reaches_a_plain_terminal) {
    const auto files = [](const temp_dir& dir) {
        std::string lines = "esc \x1b[2J csi \x9b" "2J line 1\n";
        for (int i = 2; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
        dir.write("big.txt", lines);
    };
    for (const char* term : {"dumb", "no-such-terminal"}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"line", "big.txt"}}) {
            SCOPED_TRACE(std::string(term) + (args.empty() ? " help" : " search"));
            typed_pane pane(term, args, 80, 25, "C", files);
            ASSERT_TRUE(pane.ready()) << pane.tmux.dump();
            if (!args.empty()) {
                ASSERT_TRUE(pane.tmux.wait_for_text("<Press a key to continue>")) << pane.tmux.dump();
                EXPECT_TRUE(pane.tmux.wait_for_text("esc ^[[2J csi M-^[2J line 1")) << pane.tmux.dump();
                pane.tmux.send_keys({"k"});
                EXPECT_TRUE(pane.tmux.wait_for_text("line 30")) << pane.tmux.dump();
                EXPECT_FALSE(pane.tmux.wait_for_text("<Press", 0ms)) << pane.tmux.dump();
            }
            EXPECT_EQ(pane.tmux.wait_for_exit(), args.empty() ? 1 : 0);
            EXPECT_TRUE(wait_until([&] { return !pane.sent().empty(); }));
            EXPECT_FALSE(has_escape(pane.sent())) << ::testing::PrintToString(pane.sent());
        }
    }
}

struct popup_case {
    const char* term;
    std::vector<std::string> args;
    int height;  // the fewest rows that hold the popup and its shadow
    const char* last_text;
    int frame_row;
};

const popup_case POPUP_CASES[] = {
    {"xterm-256color", {}, 21, SHORT_LAST, 4},
    {"screen-256color", {"/?"}, 23, EXTENDED_LAST, 2},
    {"tmux-256color", {}, 25, SHORT_LAST, 4},
};

// The row of a screen, from 1.
std::string row_of(const std::string& screen, int row) {
    const std::vector<std::string> rows = lines_of(screen);
    return static_cast<std::size_t>(row) <= rows.size() ? rows[static_cast<std::size_t>(row - 1)] : "";
}

TEST(terminal_types, popup_where_it_fits_and_the_screen_comes_back) {
    for (const popup_case& c : POPUP_CASES) {
        SCOPED_TRACE(c.term);
        typed_pane pane(c.term, c.args, 80, c.height);
        ASSERT_TRUE(pane.ready()) << pane.tmux.dump();
        ASSERT_TRUE(pane.tmux.wait_for_text(c.last_text)) << pane.tmux.dump();
        EXPECT_TRUE(pane.alternate_screen());
        EXPECT_EQ(row_of(pane.tmux.screen(), c.frame_row).substr(0, 6), "\u2554\u2550") << pane.tmux.dump();
        EXPECT_EQ(row_of(pane.tmux.screen(), c.frame_row + 1).substr(0, 12), "\u2551 Zorafind") << pane.tmux.dump();
        pane.tmux.send_keys({"q"});
        EXPECT_EQ(pane.tmux.wait_for_exit(), 1);
        EXPECT_FALSE(pane.alternate_screen());
        EXPECT_EQ(pane.shown(), EARLIER) << pane.tmux.dump();
    }
}

// A change of size while the help shows: drawn again where it still fits,
// the plain lines on the normal screen once it does not.
TEST(terminal_types, resize_during_the_help) {
    typed_pane pane("xterm-256color", {"/?"}, 80, 25);
    ASSERT_TRUE(pane.ready()) << pane.tmux.dump();
    ASSERT_TRUE(pane.tmux.wait_for_text(EXTENDED_LAST)) << pane.tmux.dump();
    const std::string popup = pane.tmux.screen();

    // The extended help still fits 23 rows.
    const auto first_rows = [](const std::string& screen) {
        std::vector<std::string> rows = lines_of(screen);
        rows.resize(23);
        return rows;
    };
    // Each drawing of the whole screen enters the alternate screen anew.
    const std::string enter_alternate = "\x1b[?1049h";
    const auto drawings = [&] {
        const std::string sent = pane.sent();
        std::size_t n = 0;
        for (std::size_t at = sent.find(enter_alternate); at != std::string::npos;
             at = sent.find(enter_alternate, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(drawings(), 1u);
    pane.resize(90, 23);
    EXPECT_TRUE(wait_until([&] { return drawings() == 2; })) << ::testing::PrintToString(pane.sent());
    EXPECT_TRUE(wait_until([&] { return first_rows(pane.tmux.screen()) == first_rows(popup); })) << pane.tmux.dump();
    EXPECT_TRUE(pane.alternate_screen());
    EXPECT_FALSE(pane.tmux.exited());

    pane.resize(60, 23);
    EXPECT_EQ(pane.tmux.wait_for_exit(), 1);
    EXPECT_FALSE(pane.alternate_screen());
    EXPECT_EQ(pane.shown(), earlier_then_help({"/?"}, 60)) << pane.tmux.dump();
}

struct visible_case {
    const char* locale;
    std::string c1;  // the locale's CSI control
};

// A carriage return inside a line, a C1 control and a newline in a file's
// name are shown, not obeyed.
TEST(terminal_types, controls_from_files_and_names_are_shown_visibly) {
    for (const visible_case& c : {visible_case{"C", "\x9b"}, visible_case{"C.UTF-8", "\xc2\x9b"}}) {
        SCOPED_TRACE(c.locale);
        const std::string lines = "SECRET\rpublic match\r\n" + c.c1 + "7mreversed match\n";
        const auto files = [&](const temp_dir& dir) { dir.write("new\nline.txt", lines); };
        typed_pane pane("xterm-256color", {"match", "*.txt"}, 80, 25, c.locale, files);
        ASSERT_TRUE(pane.ready()) << pane.tmux.dump();
        EXPECT_EQ(pane.tmux.wait_for_exit(), 0);
        const std::vector<std::string> expected = {EARLIER[0], EARLIER[1], "", "new^Jline.txt ->---------",
                                                   "SECRET^Mpublic match", "M-^[7mreversed match"};
        EXPECT_EQ(pane.shown(), expected) << pane.tmux.dump();
        EXPECT_EQ(pane.tmux.screen(true).find("\x1b[7m"), std::string::npos) << pane.tmux.screen(true);
    }
}

}  // namespace
}  // namespace zorafind::e2e
