// The help popups on a real terminal (tmux): frame, text, colours and
// shadow as the screen shows them, and the terminal exactly as it was once
// the program ends, by a key or by a signal, and while Ctrl-Z holds it
// stopped at the help or at the pager's pause.
//
// The pane's command shows a fixture, waits for Enter, runs the program and
// records its status and the terminal modes before and after in files. The
// pane names its tmux server in $TMUX; through it the test reads every cell
// with its colours (trailing blanks kept, so the blank shadow shows), the
// cursor, and whether the alternate screen is on.
#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

const std::string FIXTURE =
    "fixture: what the terminal showed before\n"
    "\x1b[1;33;44m coloured text \x1b[0m plain after it\n"
    "\x1b[7mreversed\x1b[0m and \x1b[4munderlined\x1b[0m\n" +
    std::string(80, '=') + "\n"
    "\x1b[32mgreen line\x1b[0m\n"
    "last line before the program\n";
const std::string FIXTURE_SHOWN = "last line before the program";

// One cell as tmux shows it: its character (UTF-8) and SGR colour numbers
// (-1 for the terminal's own colour).
struct shown_cell {
    std::string glyph = " ";
    int foreground = -1;
    int background = -1;
    bool operator==(const shown_cell&) const = default;
};

using shown_screen = std::vector<std::vector<shown_cell>>;

void apply_sgr(const std::string& params, shown_cell& pen) {
    std::istringstream codes(params.empty() ? "0" : params);
    for (std::string code; std::getline(codes, code, ';');) {
        const int n = code.empty() ? 0 : std::stoi(code);
        if (n == 0) pen.foreground = pen.background = -1;
        else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) pen.foreground = n;
        else if (n == 39) pen.foreground = -1;
        else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) pen.background = n;
        else if (n == 49) pen.background = -1;
    }
}

// A character of the terminal's line drawing set as the box drawing
// character it shows.
std::string line_drawing_glyph(char c) {
    switch (c) {
    case 'l': return "\u250c";
    case 'k': return "\u2510";
    case 'm': return "\u2514";
    case 'j': return "\u2518";
    case 'q': return "\u2500";
    case 'x': return "\u2502";
    default: return std::string(1, c);
    }
}

// capture-pane -e -N output as cells; the colours carry over from row to
// row as tmux writes them, and so does the line drawing set (shift out and
// shift in).
shown_screen parse_capture(const std::string& text, int width, int height) {
    shown_screen screen(static_cast<std::size_t>(height), std::vector<shown_cell>(static_cast<std::size_t>(width)));
    shown_cell pen;
    bool line_drawing = false;
    std::size_t row = 0, column = 0;
    for (std::size_t i = 0; i < text.size() && row < screen.size();) {
        if (text[i] == '\x0e' || text[i] == '\x0f') {
            line_drawing = text[i++] == '\x0e';
        } else if (text[i] == '\n') {
            ++row;
            column = 0;
            ++i;
        } else if (text[i] == '\x1b') {
            const std::size_t end = text.find('m', i);
            apply_sgr(text.substr(i + 2, end - i - 2), pen);
            i = end + 1;
        } else {
            const unsigned char lead = static_cast<unsigned char>(text[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (column < screen[row].size()) {
                shown_cell cell = pen;
                cell.glyph = line_drawing ? line_drawing_glyph(text[i]) : text.substr(i, length);
                screen[row][column] = cell;
            }
            ++column;
            i += length;
        }
    }
    return screen;
}

// What the tmux server of a pane tells about the pane beyond harness's
// screen(): found through the $TMUX the pane's command wrote to a file.
class pane_probe {
public:
    explicit pane_probe(std::string socket) : socket_(std::move(socket)) {}
    std::string cells() const { return tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}); }
    // "x y cursor-shown alternate-screen", e.g. "0 6 1 0".
    std::string cursor_and_modes() const {
        return tmux({"display-message", "-p", "-t", "t", "#{cursor_x} #{cursor_y} #{cursor_flag} #{alternate_on}"});
    }

    const std::string& socket() const { return socket_; }

private:
    std::string tmux(std::vector<std::string> args) const {
        args.insert(args.begin(), {"tmux", "-S", socket_});
        return run_command(args, "", std::nullopt, 10s).out;
    }
    std::string socket_;
};

struct terminal_look {
    std::string cells;
    std::string cursor_and_modes;
    bool operator==(const terminal_look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const terminal_look& look) {
    return out << "cursor and modes: " << look.cursor_and_modes << "cells:\n" << look.cells;
}

// How the help run ends: by the key named (tmux key names), by Ctrl-C,
// or by a signal sent to the program.
enum class ending { key, interrupt_key, kill_signal };

struct help_run {
    bool ready = false;  // the fixture was shown and the program started
    terminal_look before, popup, after;
    std::optional<int> status;
    std::string modes_before, modes_after;
    std::string input_left;  // what the terminal still had to read afterwards
};

// Runs the program with args in a width x height tmux pane over the
// fixture, waits until popup_text shows, ends it, and records the terminal
// at each step. environment is set for the program (e.g. "LC_ALL=C").
help_run run_help(const std::vector<std::string>& args, const std::string& popup_text, int width = 80,
                  int height = 25, const std::string& environment = "", ending how = ending::key,
                  int signal_number = 0, const std::string& key = "q") {
    temp_dir dir;
    dir.write("fixture.txt", FIXTURE);
    const std::string program = (environment.empty() ? "" : "env " + environment + " ") + zorafind_command_line(args);
    // The program's own pid in a file, for the signals. The subshell reaps
    // it with its standard error closed, so that no shell reports a signal
    // on the screen; the program's standard error is the terminal's (fd 3).
    const std::string start = "sh -c " + shell_quote("echo $$ > pid; exec " + program + " 2>&3");
    const std::string script = "echo \"$TMUX\" > tmux.env; trap true INT; stty -echo; cat fixture.txt; read go; "
                               "stty -g > modes.before; (" + start + "; exit $?) 3>&2 2>/dev/null; "
                               "s=$?; stty -g > modes.after; stty -icanon min 0 time 2; cat > input.left; "
                               "echo $s > status.tmp; mv status.tmp status; "
                               "exec sleep 600";
    tmux_session tmux(script, width, height, dir.path().string());
    help_run run;
    if (!tmux.started() || !tmux.wait_for_text(FIXTURE_SHOWN) ||
        !wait_until([&] { return dir.read("tmux.env").find(',') != std::string::npos; }))
        return run;
    const std::string env = dir.read("tmux.env");
    const pane_probe probe(env.substr(0, env.find(',')));
    const auto look = [&] { return terminal_look{probe.cells(), probe.cursor_and_modes()}; };

    run.before = look();
    tmux.send_keys({"Enter"});
    if (!tmux.wait_for_text(popup_text)) return run;
    run.ready = true;
    run.popup = look();
    if (how == ending::key) tmux.send_keys({key});
    else if (how == ending::interrupt_key) tmux.send_keys({"C-c"});
    else if (const std::string pid = dir.read("pid"); !pid.empty()) kill(std::stoi(pid), signal_number);
    if (wait_until([&] { return !dir.read("status").empty(); })) run.status = std::stoi(dir.read("status"));
    run.after = look();
    run.modes_before = dir.read("modes.before");
    run.modes_after = dir.read("modes.after");
    run.input_left = dir.read("input.left");
    return run;
}

// The help as the program writes it without a terminal: one line per row.
std::vector<std::string> plain_help(const std::vector<std::string>& args) {
    return lines_of(run_zorafind(args).out);
}

struct popup_layout {
    int left, top, right, bottom;
};

const popup_layout SHORT_POPUP{1, 4, 79, 20};
const popup_layout EXTENDED_POPUP{1, 2, 78, 22};

const shown_cell blank_cell{};

// Double lines in UTF-8; otherwise the terminal's line drawing set, which
// has single lines only.
std::string frame_piece(const popup_layout& p, int x, int y, bool utf8) {
    const bool top = y == p.top, bottom = y == p.bottom, left = x == p.left, right = x == p.right;
    if ((top || bottom) && (left || right)) {
        if (!utf8) return top ? (left ? "\u250c" : "\u2510") : (left ? "\u2514" : "\u2518");
        return top ? (left ? "\u2554" : "\u2557") : (left ? "\u255a" : "\u255d");
    }
    if (top || bottom) return utf8 ? "\u2550" : "\u2500";
    return utf8 ? "\u2551" : "\u2502";
}

// What each cell of a width x height terminal must show with the popup open
// and the lines in its interior from the interior's first row: the frame
// and the text black on cyan, the shadow blank in bright white on blue,
// all else blank in the terminal's own colours.
shown_screen expected_popup(const popup_layout& p, const std::vector<std::string>& lines, int width,
                            int height, bool utf8 = true) {
    shown_screen screen(static_cast<std::size_t>(height), std::vector<shown_cell>(static_cast<std::size_t>(width)));
    const shown_cell popup_pen{" ", 30, 46};
    const shown_cell shadow_pen{" ", 97, 44};
    for (int y = 1; y <= height; ++y)
        for (int x = 1; x <= width; ++x) {
            shown_cell& cell = screen[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1)];
            if (x >= p.left && x <= p.right && y >= p.top && y <= p.bottom) {
                cell = popup_pen;
                const bool edge = x == p.left || x == p.right || y == p.top || y == p.bottom;
                const std::size_t line = static_cast<std::size_t>(y - p.top - 1);
                const std::size_t at = static_cast<std::size_t>(x - p.left - 1);
                if (edge) cell.glyph = frame_piece(p, x, y, utf8);
                else if (line < lines.size() && at < lines[line].size()) cell.glyph = lines[line].substr(at, 1);
            } else if ((x == p.right + 1 && y > p.top && y <= p.bottom) ||
                       (y == p.bottom + 1 && x > p.left && x <= p.right + 1)) {
                cell = shadow_pen;
            }
        }
    return screen;
}

std::string picture(const shown_screen& screen) {
    std::string text;
    for (std::size_t y = 0; y < screen.size(); ++y) {
        text += std::to_string(y + 1) + "|";
        for (const shown_cell& c : screen[y]) text += c.glyph;
        text += "|  ";
        for (const shown_cell& c : screen[y])
            text += c.background == 46 ? 'p' : c.background == 44 ? 's' : c.foreground == -1 && c.background == -1 ? '.' : '#';
        text += "\n";
    }
    return text;
}

void expect_screen(const shown_screen& shown, const shown_screen& expected) {
    EXPECT_EQ(shown, expected) << "shown:\n" << picture(shown) << "expected:\n" << picture(expected);
}

// The terminal after the program: the one before, with text the program
// wrote to the normal screen on the cursor's row and the cursor after it.
terminal_look with_message(const terminal_look& before, const std::string& message) {
    if (message.empty()) return before;
    std::istringstream facts(before.cursor_and_modes);
    int x = 0, y = 0;
    std::string rest;
    facts >> x >> y;
    std::getline(facts, rest);
    std::vector<std::string> rows = lines_of(before.cells);
    rows.at(static_cast<std::size_t>(y)) = message;
    std::string cells;
    for (const std::string& row : rows) cells += row + "\n";
    return {cells, "0 " + std::to_string(y + 1) + rest + "\n"};
}

struct help_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> plain_args;  // the same help without a terminal
    popup_layout layout;
    const char* last_text;     // shows once the whole popup is drawn
    const char* message;       // what the program writes before the help
    const char* key;           // that ends the help
};

const help_case HELP_CASES[] = {
    {"no arguments", {}, {}, SHORT_POPUP, "must be enclosed within", "", "q"},
    {"extended help", {"/?"}, {"/?"}, EXTENDED_POPUP, "'-m' is invalid.", "", "Up"},
    {"invalid option", {"/x"}, {}, SHORT_POPUP, "must be enclosed within", "Zorafind: invalid option: -x",
     "F5"},
    {"BIOS video, no pattern", {"/b"}, {}, SHORT_POPUP, "must be enclosed within",
     "Zorafind: no pattern specified", "Enter"},
    {"search string alone", {"word"}, {}, SHORT_POPUP, "must be enclosed within",
     "Zorafind: no pattern specified", "Escape"},
};

TEST(help_screen, popup_shows_the_help_and_the_terminal_comes_back) {
    for (const help_case& c : HELP_CASES) {
        SCOPED_TRACE(c.name);
        const help_run run = run_help(c.args, c.last_text, 80, 25, "", ending::key, 0, c.key);
        ASSERT_TRUE(run.ready) << run.before << run.popup;
        const std::vector<std::string> lines = plain_help(c.plain_args);
        ASSERT_GT(lines.size(), 12u);
        EXPECT_EQ(lines[0], " Zorafind " ZORAFIND_VERSION_TEXT " (" ZORAFIND_DATE_TEXT ")");
        expect_screen(parse_capture(run.popup.cells, 80, 25), expected_popup(c.layout, lines, 80, 25));
        EXPECT_EQ(run.popup.cursor_and_modes.substr(run.popup.cursor_and_modes.size() - 4), "0 1\n")
            << "cursor hidden, alternate screen: " << run.popup.cursor_and_modes;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.after, with_message(run.before, c.message));
        EXPECT_EQ(run.modes_after, run.modes_before);
        EXPECT_EQ(run.input_left, "") << "the key " << c.key << " was not read whole";
    }
}

TEST(help_screen, both_video_paths_show_the_same_popup) {
    const help_run direct = run_help({}, "must be enclosed within");
    const help_run bios = run_help({"/b"}, "must be enclosed within");
    ASSERT_TRUE(direct.ready && bios.ready);
    EXPECT_EQ(bios.popup.cells, direct.popup.cells);
}

struct locale_case {
    const char* environment;
    bool utf8;
};

// The last: a UTF-8 locale that the system does not have.
const locale_case LOCALE_CASES[] = {
    {"LC_ALL=C", false},
    {"LC_ALL=POSIX", false},
    {"LC_ALL=C.UTF-8", true},
    {"LC_ALL= LC_CTYPE= LANG=nn_XX.UTF-8", true},
};

TEST(help_screen, frame_is_box_drawing_in_utf8_and_line_drawing_otherwise) {
    for (const locale_case& c : LOCALE_CASES) {
        SCOPED_TRACE(c.environment);
        const help_run run = run_help({}, "must be enclosed within", 80, 25, c.environment);
        ASSERT_TRUE(run.ready);
        expect_screen(parse_capture(run.popup.cells, 80, 25),
                      expected_popup(SHORT_POPUP, plain_help({}), 80, 25, c.utf8));
        EXPECT_EQ(run.after, run.before);
    }
}

struct signal_case {
    const char* name;
    ending how;
    int signal_number;
};

const signal_case SIGNAL_CASES[] = {
    {"Ctrl-C", ending::interrupt_key, SIGINT},
    {"kill", ending::kill_signal, SIGTERM},
    {"hang-up", ending::kill_signal, SIGHUP},
    {"crash", ending::kill_signal, SIGSEGV},
};

TEST(help_screen, a_signal_during_the_help_still_restores_the_terminal) {
    for (const signal_case& c : SIGNAL_CASES) {
        SCOPED_TRACE(c.name);
#ifdef ZORAFIND_ADDRESS_SANITIZED
        // AddressSanitizer's own SIGSEGV handler, in place before main, is
        // the action the program hands a crash on to: it reports on the
        // terminal and exits with 1.
        if (c.signal_number == SIGSEGV) continue;
#endif
        const help_run run = run_help({"/?"}, "'-m' is invalid.", 80, 25, "", c.how, c.signal_number);
        ASSERT_TRUE(run.ready);
        EXPECT_EQ(run.status, 128 + c.signal_number);
        EXPECT_EQ(run.after, run.before);
        EXPECT_EQ(run.modes_after, run.modes_before);
    }
}

// An interactive bash with job control in an 80 x 25 pane, its prompt "$",
// the program on its PATH as "zorafind", so that the shell names the job
// plainly. Commands are typed only at a prompt, so that the terminal's echo
// and the shell's line editing never both show them.
class job_shell {
public:
    job_shell() : tmux(start_command(dir), 80, 25, dir.path().string()) {}

    bool ready() {
        if (!tmux.started() || !type("echo \"$TMUX\" > tmux.env; stty -g > modes.before") ||
            !wait_until([&] { return dir.read("tmux.env").find(',') != std::string::npos; }) ||
            !wait_until([&] { return shown_rows().back() == "$"; }))
            return false;
        setup_rows = shown_rows().size() - 1;
        const std::string env = dir.read("tmux.env");
        probe.emplace(env.substr(0, env.find(',')));
        return true;
    }

    // Waits for the prompt and types command and Enter.
    bool enter(const std::string& command) {
        if (!wait_until([&] { return shown_rows().back() == "$"; })) return false;
        tmux.send_text(command);
        tmux.send_keys({"Enter"});
        return true;
    }
    // enter, then waits until the shell has echoed the command.
    bool type(const std::string& command) { return enter(command) && tmux.wait_for_text("$ " + command); }

    // What the terminal showed since the setup, scrolled-off rows included,
    // up to its last row that shows anything.
    std::vector<std::string> shown_rows() const {
        std::vector<std::string> rows = tmux.history();
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(setup_rows, rows.size())));
        if (rows.empty()) rows.push_back("");
        return rows;
    }

    std::string dump() const {
        std::string numbered;
        for (const std::string& row : shown_rows()) numbered += row + "|\n";
        return numbered;
    }

    // Whether the pane's terminal reads single keys without echo now, as
    // stty on the terminal tells from outside.
    bool in_key_mode() const {
        const std::string pane_tty = run_command({"tmux", "-S", probe->socket(), "display-message", "-p", "-t", "t",
                                                  "#{pane_tty}"}).out;
        std::istringstream modes(run_command({"stty", "-a", "-F", pane_tty.substr(0, pane_tty.find('\n'))}).out);
        int off = 0;
        for (std::string mode; modes >> mode;) off += mode == "-icanon" || mode == "-echo";
        return off == 2;
    }

    terminal_look look() const { return {probe->cells(), probe->cursor_and_modes()}; }
    // "cursor-shown alternate-screen" as #{cursor_flag} #{alternate_on} tell.
    std::string cursor_and_screen() const {
        const std::string facts = probe->cursor_and_modes();
        return facts.substr(facts.size() - 4, 3);
    }

    // Stops the job with Ctrl-Z and waits for the shell's prompt; then the
    // terminal modes as the shell sees them, in modes.stopped, and the
    // prompt after that command (stty writes the file before the shell
    // shows it).
    bool stop_job() {
        tmux.send_keys({"C-z"});
        return tmux.wait_for_text("Stopped") && type("stty -g > modes.stopped") &&
               wait_until([&] { return !dir.read("modes.stopped").empty(); }) &&
               wait_until([&] { return shown_rows().back() == "$"; });
    }

    std::optional<int> job_status() const {
        if (!wait_until([&] { return dir.read("status").find('\n') != std::string::npos; })) return std::nullopt;
        return std::stoi(dir.read("status"));
    }

    temp_dir dir;
    tmux_session tmux;
    std::optional<pane_probe> probe;

private:
    std::size_t setup_rows = 0;
    static std::string start_command(const temp_dir& dir) {
        std::filesystem::create_symlink(program_path(), dir.path() / "zorafind");
        return "PS1='$ ' PATH=" + shell_quote(dir.path().string()) + ":$PATH exec bash --norc --noprofile -i";
    }
};

const std::string FG_COMMAND = "fg; echo $? > status";

// Ctrl-Z at the help gives the shell back the terminal as it was; fg brings
// the popup back as it was drawn, and a key still ends the help.
TEST(help_screen, stopped_and_continued_at_the_help) {
    job_shell shell;
    ASSERT_TRUE(shell.ready()) << shell.dump();
    ASSERT_TRUE(shell.enter("zorafind"));
    ASSERT_TRUE(shell.tmux.wait_for_text("must be enclosed within")) << shell.dump();
    const terminal_look popup = shell.look();
    ASSERT_EQ(shell.cursor_and_screen(), "0 1") << popup;

    ASSERT_TRUE(shell.stop_job()) << shell.dump();
    const std::vector<std::string> stopped = shell.shown_rows();
    ASSERT_GE(stopped.size(), 4u) << shell.dump();
    EXPECT_EQ(stopped.front(), "$ zorafind") << shell.dump();
    EXPECT_NE(stopped[2].find("Stopped"), std::string::npos) << shell.dump();
    EXPECT_EQ(shell.tmux.screen().find("Zorafind"), std::string::npos) << shell.dump();
    EXPECT_EQ(shell.cursor_and_screen(), "1 0");
    EXPECT_EQ(shell.dir.read("modes.stopped"), shell.dir.read("modes.before"));

    ASSERT_TRUE(shell.enter(FG_COMMAND));
    EXPECT_TRUE(wait_until([&] { return shell.look() == popup; })) << "now:\n" << shell.look() << "before the stop:\n"
                                                                   << popup;
    EXPECT_TRUE(shell.in_key_mode());
    shell.tmux.send_keys({"q"});
    EXPECT_EQ(shell.job_status(), 1);
    std::vector<std::string> after = stopped;
    after.back() = "$ " + FG_COMMAND;
    after.insert(after.end(), {"zorafind", "$"});
    EXPECT_TRUE(wait_until([&] { return shell.shown_rows() == after; })) << shell.dump();
    EXPECT_EQ(shell.cursor_and_screen(), "1 0");
}

// Ctrl-Z at the pager's pause leaves the prompt where it was; after fg the
// prompt shows again, the pause goes on waiting with the keys unechoed, and
// a key erases the prompt and shows the next page.
TEST(help_screen, stopped_and_continued_at_the_pager_pause) {
    job_shell shell;
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "match " + std::to_string(i) + "\n";
    shell.dir.write("big.txt", lines);
    ASSERT_TRUE(shell.ready()) << shell.dump();
    ASSERT_TRUE(shell.enter("zorafind match big.txt"));
    ASSERT_TRUE(shell.tmux.wait_for_text("<Press a key to continue>")) << shell.dump();

    ASSERT_TRUE(shell.stop_job()) << shell.dump();
    EXPECT_EQ(shell.dir.read("modes.stopped"), shell.dir.read("modes.before"));
    std::vector<std::string> rows = shell.shown_rows();

    ASSERT_TRUE(shell.type(FG_COMMAND));
    rows.back() = "$ " + FG_COMMAND;
    rows.insert(rows.end(), {"zorafind match big.txt", "<Press a key to continue>"});
    EXPECT_TRUE(wait_until([&] { return shell.shown_rows() == rows; })) << shell.dump();
    EXPECT_TRUE(shell.in_key_mode());
    shell.tmux.send_text("k");
    EXPECT_EQ(shell.job_status(), 0);
    rows.pop_back();
    for (int i = 21; i <= 30; ++i) rows.push_back("match " + std::to_string(i));
    rows.push_back("$");
    EXPECT_TRUE(wait_until([&] { return shell.shown_rows() == rows; })) << shell.dump();
}

}  // namespace
}  // namespace zorafind::e2e
