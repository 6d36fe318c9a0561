// The renderer: characters and colours as each terminal type's terminfo
// entry has them, what reaches a terminal of any size, and the two video
// paths ending on the same screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/popup_window.h"
#include "console/renderer.h"
#include "platform/terminfo.h"
#include "screen_fixture.h"

namespace zorafind {
namespace {

// Checks what the renderer sends to a terminal, first as single glyphs and colour sequences, then
// by feeding the sent bytes to a model terminal and comparing its screen with the console's cells.
// The fixture's captured terminal collects the bytes in one string, which tests clear when they
// want to see just what comes next. A round sets the facts, initialises the console, enters the
// screen, draws and refreshes, and is compared before the popup closes, because the expected
// screen is read from the live cells. Smaller terminals, missing capabilities, resizing and the
// text that restores the terminal are covered the same way.
terminal_port port_of(const char* term, bool utf8) {
    terminal_port port;
    port.utf8 = utf8;
    port.caps = platform::load_terminal_capabilities(term);
    return port;
}

struct glyph_case {
    unsigned char character;
    const char* utf8;
    char line_drawing;  // VT100 line drawing character; 0: none
    const char* ascii;
};

// Double and single frame pieces share a line drawing letter, since the VT100 set has single lines
// only: 0xC9 and 0xDA both become 'l'. Codes such as 0x1B and 0x00 must come out as a question
// mark, because sent as they are they could act as control characters.
const glyph_case GLYPH_CASES[] = {
    {0xC9, "\u2554", 'l', "+"}, {0xCD, "\u2550", 'q', "-"}, {0xBB, "\u2557", 'k', "+"}, {0xBA, "\u2551", 'x', "|"},
    {0xC8, "\u255A", 'm', "+"}, {0xBC, "\u255D", 'j', "+"}, {0xDA, "\u250C", 'l', "+"}, {0xC4, "\u2500", 'q', "-"},
    {0xBF, "\u2510", 'k', "+"}, {0xB3, "\u2502", 'x', "|"}, {0xC0, "\u2514", 'm', "+"}, {0xD9, "\u2518", 'j', "+"},
    {' ', " ", 0, " "},         {'~', "~", 0, "~"},         {'"', "\"", 0, "\""},       {0x1B, "?", 0, "?"},
    {0x7F, "?", 0, "?"},        {0xB0, "?", 0, "?"},        {0x00, "?", 0, "?"},
};

// UTF-8 gives box drawing characters whatever the terminal type; otherwise
// the type's line drawing set where it has one (all of these map the VT100
// characters to themselves), else line art.
TEST(renderer, characters_on_the_terminal) {
    for (const char* term : {"xterm-256color", "screen-256color", "tmux-256color", "vt100", "linux"}) {
        const terminal_port utf8 = port_of(term, true), other = port_of(term, false);
        for (const glyph_case& c : GLYPH_CASES) {
            SCOPED_TRACE(std::string(term) + " character 0x" + std::to_string(c.character));
            EXPECT_EQ(glyph_for(c.character, utf8), glyph{c.utf8});
            // The second member of the glyph marks a letter that has to be shown in the line
            // drawing set; without it the terminal would print a plain 'l' instead of a corner.
            const glyph expected = c.line_drawing ? glyph{std::string(1, c.line_drawing), true} : glyph{c.ascii};
            EXPECT_EQ(glyph_for(c.character, other), expected);
        }
    }
    for (const char* term : {"dumb", "no-such-terminal"}) {
        const terminal_port other = port_of(term, false);
        for (const glyph_case& c : GLYPH_CASES) EXPECT_EQ(glyph_for(c.character, other), glyph{c.ascii}) << term;
    }
}

struct colour_case {
    const char* term;
    unsigned char attribute;
    const char* text;
};

// Each non-empty text begins with a reset, so no colour, bold or blink is carried over from the
// attribute before it. In an attribute the low four bits are the foreground, the next three the
// background and the top bit blink: 0x9C is blink, background 1 and foreground 12, which become 5,
// 44 and 91.
const colour_case COLOUR_CASES[] = {
    {"xterm-256color", 0x07, "\x1b(B\x1b[m"},  // the normal attribute: the terminal's own colours
    {"xterm-256color", 0x30, "\x1b(B\x1b[m\x1b[30m\x1b[46m"},  // black on cyan
    {"xterm-256color", 0x1F, "\x1b(B\x1b[m\x1b[97m\x1b[44m"},  // bright white on blue
    {"xterm-256color", 0x01, "\x1b(B\x1b[m\x1b[34m\x1b[40m"},  // blue
    {"xterm-256color", 0x02, "\x1b(B\x1b[m\x1b[32m\x1b[40m"},  // green
    {"xterm-256color", 0x04, "\x1b(B\x1b[m\x1b[31m\x1b[40m"},  // red
    {"xterm-256color", 0x05, "\x1b(B\x1b[m\x1b[35m\x1b[40m"},  // magenta
    {"xterm-256color", 0x06, "\x1b(B\x1b[m\x1b[33m\x1b[40m"},  // brown
    {"xterm-256color", 0x0E, "\x1b(B\x1b[m\x1b[93m\x1b[40m"},  // yellow
    {"xterm-256color", 0x08, "\x1b(B\x1b[m\x1b[90m\x1b[40m"},  // dark grey
    {"xterm-256color", 0x47, "\x1b(B\x1b[m\x1b[37m\x1b[41m"},  // light grey on red
    {"xterm-256color", 0x9C, "\x1b(B\x1b[m\x1b[5m\x1b[91m\x1b[44m"},  // blinking light red on blue
    {"screen-256color", 0x30, "\x1b[m\x0f\x1b[30m\x1b[46m"},
    {"linux", 0x30, "\x1b[m\x0f\x1b[30m\x1b[46m"},
    {"linux", 0x1F, "\x1b[m\x0f\x1b[1m\x1b[37m\x1b[44m"},  // eight colours: bright as bold
    {"vt100", 0x30, "\x1b[m\x0f"},  // no colours
    {"vt100", 0x9C, "\x1b[m\x0f\x1b[5m"},
    {"dumb", 0x1F, ""},
    {"no-such-terminal", 0x1F, ""},
};

TEST(renderer, pc_colours_become_the_terminals_colours) {
    for (const colour_case& c : COLOUR_CASES)
        EXPECT_EQ(attribute_text(c.attribute, platform::load_terminal_capabilities(c.term)), c.text)
            << c.term << " attribute 0x" << std::hex << int{c.attribute};
}

TEST(renderer, screen_mode_needs_cursor_addressing_and_an_alternate_screen) {
    const struct {
        const char* term;
        bool drawable;
    } cases[] = {{"xterm-256color", true}, {"screen-256color", true}, {"tmux-256color", true},
                 {"vt100", false},         {"linux", false},          {"dumb", false},
                 {"no-such-terminal", false}};
    for (const auto& c : cases)
        EXPECT_EQ(can_draw_screen(platform::load_terminal_capabilities(c.term)), c.drawable) << c.term;
}

// One cell of the model terminal: what it shows and in which colours
// (SGR numbers, -1 for the terminal's own).
struct model_cell {
    // The default cell is a blank in the terminal's own colours, so model_cell{} also serves as
    // the expected pen once everything has been reset.
    std::string glyph = " ";
    int foreground = -1;
    int background = -1;
    bool bold = false;
    bool blink = false;
    bool operator==(const model_cell&) const = default;
};

// GoogleTest uses this to print cells that differ, for example as [x 30/46], rather than as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const model_cell& c) {
    return out << "[" << c.glyph << " " << c.foreground << "/" << c.background << (c.bold ? " bold" : "")
               << (c.blink ? " blink" : "") << "]";
}

// A small ANSI terminal: cursor addressing, SGR colours, clearing, the
// modes the renderer uses, the line drawing set both ways terminals select
// it, and characters; it notes any character that would fall outside the
// screen, and a scroll by a character written at the last cell while lines
// wrap.
struct terminal_model {
    int columns, rows;
    // Cells are stored row by row, while x and y count from 1 as in cursor addressing, so column x
    // of row y is at (y - 1) * columns + x - 1.
    std::vector<model_cell> shown;
    int x = 1, y = 1;
    // The pen holds the colours, bold and blink for the characters to come; its glyph is replaced
    // when a character is put.
    model_cell pen;
    bool alternate = false, cursor_hidden = false, wrap_off = false, line_drawing = false;
    int outside = 0, scrolls = 0;

    terminal_model(int columns_, int rows_) : columns(columns_), rows(rows_) { clear(); }

    void clear() {
        // Cleared cells take the pen's colours, so clearing the screen while a colour is still set
        // shows up as a difference from the expected cells.
        shown.assign(static_cast<std::size_t>(columns * rows), model_cell{" ", pen.foreground, pen.background});
    }

    // State is kept between calls, so output can be fed in pieces, provided that no sequence or
    // UTF-8 character is split between two of them.
    void feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes.substr(i, 2) == "\x1b[") {
                // A control sequence runs up to its first byte from 0x40 to 0x7E: in "\x1b[5;6H"
                // the digits and the semicolon lie below that range and the H ends it.
                std::size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
                control(bytes.substr(i, end - i + 1));
                i = end + 1;
            } else if (bytes[i] == '\x1b' && i + 2 < bytes.size() && (bytes[i + 1] == '(' || bytes[i + 1] == ')')) {
                // ESC ( picks the set in use, and '0' means line drawing. ESC ) is skipped, since
                // it fills the second set, which takes effect with the byte 0x0E; the model takes
                // that byte to mean line drawing and 0x0F to mean the normal set.
                if (bytes[i + 1] == '(') line_drawing = bytes[i + 2] == '0';
                i += 3;
            } else if (bytes[i] == '\x0e' || bytes[i] == '\x0f') {
                line_drawing = bytes[i] == '\x0e';
                ++i;
            } else {
                const unsigned char lead = static_cast<unsigned char>(bytes[i]);
                // The first byte gives the length of the UTF-8 character: the frame corner U+2554
                // begins with 0xE2 and is taken as three bytes, filling one cell. A carriage
                // return or line feed also arrives here and is put as a character, so such a byte
                // in the output would spoil the comparison.
                const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                put(std::string(bytes.substr(i, length)));
                i += length;
            }
        }
    }

    void sgr(std::string_view params) {
        std::string list(params);
        // A sequence without numbers means 0, the full reset, which is how the colour texts begin.
        if (list.empty()) list = "0";
        std::size_t from = 0;
        for (;;) {
            const std::size_t to = list.find(';', from);
            // At the last number `to` is npos, and the length computed from it is large enough to
            // take the rest of the list.
            const int n = std::stoi(list.substr(from, to - from));
            if (n == 0) pen = model_cell{};
            else if (n == 1) pen.bold = true;
            else if (n == 5) pen.blink = true;
            else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) pen.foreground = n;
            else if (n >= 40 && n <= 47) pen.background = n;
            else ADD_FAILURE() << "unexpected SGR " << n;
            if (to == std::string::npos) return;
            from = to + 1;
        }
    }

    void control(std::string_view sequence) {
        // Drops the two leading bytes and the final one, so "\x1b[?25l" leaves "?25" and the final
        // letter tells setting from resetting.
        const std::string_view params = sequence.substr(2, sequence.size() - 3);
        const char final_byte = sequence.back();
        if (final_byte == 'm') sgr(params);
        else if (final_byte == 'H') {
            const std::size_t semicolon = params.find(';');
            // The row comes first: "\x1b[5;6H" sets y to 5 and x to 6. Without parameters the
            // cursor goes to the top left, and without a semicolon to column 1.
            y = params.empty() ? 1 : std::stoi(std::string(params.substr(0, semicolon)));
            x = semicolon == std::string_view::npos ? 1 : std::stoi(std::string(params.substr(semicolon + 1)));
        } else if (sequence == "\x1b[2J" || sequence == "\x1b[J") clear();
        else if (params == "?1049") alternate = final_byte == 'h';
        else if (params == "?25") cursor_hidden = final_byte == 'l';
        else if (params == "?7") wrap_off = final_byte == 'l';
        else if (final_byte == 't' || params == "?12" || params == "34") return;  // window title stack, cursor blink
        else ADD_FAILURE() << "unexpected sequence " << ::testing::PrintToString(std::string(sequence));
    }

    // Letters that stand for frame pieces become single-line box characters, which lets the result
    // be compared with the UTF-8 screens; other characters, such as a space, pass through
    // unchanged.
    static std::string line_character(const std::string& c) {
        static const std::pair<const char*, const char*> set[] = {{"l", "\u250C"}, {"q", "\u2500"}, {"k", "\u2510"},
                                                                  {"x", "\u2502"}, {"m", "\u2514"}, {"j", "\u2518"}};
        for (const auto& [vt100, shown] : set)
            if (c == vt100) return shown;
        return c;
    }

    void put(const std::string& glyph) {
        // A character off the screen is counted and dropped. After one in the last column x is
        // columns + 1, so a second one sent without moving the cursor counts as outside instead of
        // wrapping to the next row.
        if (x < 1 || x > columns || y < 1 || y > rows) {
            ++outside;
            return;
        }
        model_cell cell = pen;
        cell.glyph = line_drawing ? line_character(glyph) : glyph;
        shown[static_cast<std::size_t>((y - 1) * columns + x - 1)] = cell;
        // With line wrap on, a character in the bottom right cell may push the screen up a line,
        // so it is counted although the model itself does not move its contents.
        if (x == columns && y == rows && !wrap_off) ++scrolls;
        ++x;
    }

    // What the console's screen should look like on this terminal: every
    // cell that fits, in its colours as a terminal of that many colours
    // shows them.
    static std::vector<model_cell> expected(int columns, int rows, bool utf8, int colours = 256) {
        std::vector<model_cell> cells;
        const std::vector<unsigned char> grid = all_cells();
        for (int row = 1; row <= rows; ++row)
            for (int column = 1; column <= columns; ++column) {
                // The console's rows are 80 cells long whatever the terminal's width, so the step
                // stays 80 and a smaller terminal is compared with the top left part of the
                // screen.
                const std::size_t at = static_cast<std::size_t>(2 * ((row - 1) * 80 + column - 1));
                cells.push_back(expected_cell(grid[at], grid[at + 1], utf8, colours));
            }
        return cells;
    }

    static model_cell expected_cell(unsigned char character, unsigned char attribute, bool utf8, int colours) {
        // PC colours have blue in bit 0 and red in bit 2, ANSI the other way round. Blue, 1,
        // becomes 4 and red, 4, becomes 1, while green, 2, stays as it is.
        static const char* const ansi_order = "04261537";  // PC colour n is ANSI colour ansi_order[n]
        model_cell cell;
        terminal_port unicode;
        unicode.utf8 = true;
        // This takes the UTF-8 glyph from the renderer's own glyph_for, whose results the glyph
        // table checks separately.
        cell.glyph = glyph_for(character, unicode).text;
        // Without UTF-8 the frames arrive through the line drawing set, which has no double lines,
        // so the model terminal shows single ones and the expectation has to follow.
        if (!utf8) {
            static const std::pair<const char*, const char*> doubles[] = {
                {"\u2554", "\u250C"}, {"\u2550", "\u2500"}, {"\u2557", "\u2510"},
                {"\u2551", "\u2502"}, {"\u255A", "\u2514"}, {"\u255D", "\u2518"}};
            for (const auto& [double_line, single_line] : doubles)
                if (cell.glyph == double_line) cell.glyph = single_line;
        }
        // The normal attribute keeps the terminal's own colours, -1 on both sides, instead of the
        // 37 on 40 that the calculation below would give.
        if (attribute == NORMAL_ATTRIBUTE) return cell;
        cell.blink = (attribute & 0x80) != 0;
        if (colours < 8) return cell;
        const int foreground = attribute & 0x0F;
        cell.foreground = 30 + (ansi_order[foreground & 7] - '0');
        // Bright colours are 90 to 97 where there are at least 16, otherwise the plain colour in
        // bold. For 0x1F that is 97 on 44, or bold 37 on 44 with eight colours.
        if (foreground & 8) {
            if (colours >= 16) cell.foreground += 60;
            else cell.bold = true;
        }
        // The mask leaves out the blink bit, which shares the high four bits with the background.
        cell.background = 40 + (ansi_order[(attribute >> 4) & 7] - '0');
        return cell;
    }
};

// The bytes that are not part of an escape sequence.
std::string printed(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') {
            text += bytes[i];
            continue;
        }
        // Steps over the escape and the byte after it, then on to the final byte, which the loop's
        // own increment skips: of "\x1b[5;6HE" just the E is left.
        i += 2;
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
    }
    return text;
}

class renderer_test : public ::testing::Test {
protected:
    // Tests with several rounds call this between them too. It closes the popup, leaves the screen
    // and turns direct video back on, while keeping the other two facts.
    void TearDown() override {
        close_window();
        console_leave_screen();
        console_set_facts({console_facts().scr_lines, console_facts().page_limit, true});
    }

    void start(int rows, const terminal_port& port, bool direct_video) {
        // The facts come before anything is drawn, because open_window ends the program when
        // scr_lines is 0.
        console_set_facts({rows, rows - 4, direct_video});
        console_init(rows);
        console_enter_screen(port);
    }

    // The console's rows and the terminal's size are separate arguments, so a console of 25 by 80
    // can be tried on a smaller terminal.
    void start(int rows, int terminal_columns, int terminal_rows, bool direct_video, bool utf8 = true,
               const char* term = "xterm-256color") {
        start(rows, terminal.port(terminal_columns, terminal_rows, utf8, term), direct_video);
    }

    // Writes on the screen, opens a help-like popup, writes into it, erases
    // part of a line and sends what is left to send.
    static void draw_something() {
        console_put_string("base screen text\r\nsecond line");
        open_window(1, 4, 79, 20, 0, 3, 2, 1);
        for (int line = 0; line < 20; ++line) console_printf(" line %d of the popup\r\n", line);
        console_goto(4, 2);
        console_clear_line_end();
        // Direct video holds its changes back until a refresh; without this call the captured
        // bytes would lack the latest drawing.
        console_refresh();
    }

    captured_terminal terminal;
};

TEST_F(renderer_test, both_video_paths_end_with_the_screen_of_the_cells) {
    std::vector<model_cell> screens[2];
    for (const bool direct_video : {true, false}) {
        SCOPED_TRACE(direct_video ? "direct video" : "BIOS video");
        start(25, 80, 25, direct_video);
        draw_something();
        terminal_model model(80, 25);
        model.feed(terminal.sent);
        EXPECT_EQ(model.outside, 0);
        // The comparison has to come before TearDown(), since closing the popup changes the cells
        // that expected() reads.
        EXPECT_EQ(model.shown, terminal_model::expected(80, 25, true));
        screens[direct_video] = model.shown;
        TearDown();
        terminal.sent.clear();
    }
    EXPECT_EQ(screens[0], screens[1]);
}

// Each terminal type that can show the screen shows the same cells, in its
// own sequences, colours and line drawing set.
TEST_F(renderer_test, every_terminal_type_shows_the_cells) {
    const struct {
        const char* term;
        int colours;
    } cases[] = {{"xterm-256color", 256}, {"screen-256color", 256}, {"tmux-256color", 256}};
    for (const auto& c : cases)
        for (const bool utf8 : {true, false}) {
            SCOPED_TRACE(std::string(c.term) + (utf8 ? " UTF-8" : " not UTF-8"));
            start(25, 80, 25, true, utf8, c.term);
            draw_something();
            terminal_model model(80, 25);
            model.feed(terminal.sent);
            EXPECT_TRUE(model.alternate);
            EXPECT_EQ(model.outside, 0);
            EXPECT_EQ(model.scrolls, 0);
            EXPECT_EQ(model.shown, terminal_model::expected(80, 25, utf8, c.colours));
            TearDown();
            // The captured bytes still begin with the whole session, so the model replays it and
            // then sees the screen being left.
            model.feed(terminal.sent);
            EXPECT_FALSE(model.alternate);
            EXPECT_FALSE(model.line_drawing);
            EXPECT_EQ(model.pen, model_cell{});
            terminal.sent.clear();
        }
}

// A terminal with an alternate screen but without colours, line drawing or
// a way to stop line wrap: the cells in its plain colours, frames as line
// art, and the last cell of the screen left alone so that nothing scrolls.
TEST_F(renderer_test, a_plain_terminal_gets_the_plain_form_of_each_step) {
    terminal_port port = terminal.port(80, 25, false);
    port.caps.colours = 0;
    port.caps.line_drawing_map.clear();
    port.caps.margins_off.clear();
    port.caps.margins_on.clear();
    // This stands for a terminal that wraps at once on a character in the last column; with wrap
    // that cannot be switched off, filling the last cell would scroll the screen.
    port.caps.wrap_deferred = false;
    ASSERT_TRUE(port.caps.wraps_at_edge);
    start(25, port, true);
    fill_with_pattern();
    draw_something();
    terminal_model model(80, 25);
    model.feed(terminal.sent);
    EXPECT_FALSE(model.wrap_off);
    EXPECT_EQ(model.scrolls, 0);
    // The UTF-8 form is asked for so that the double lines stay recognisable and can be turned
    // into line art below; the other form would already have made them single.
    std::vector<model_cell> expected = terminal_model::expected(80, 25, true, 0);
    for (model_cell& cell : expected) {
        if (cell.glyph == "\u2554" || cell.glyph == "\u2557" || cell.glyph == "\u255A" || cell.glyph == "\u255D")
            cell.glyph = "+";
        if (cell.glyph == "\u2550") cell.glyph = "-";
        if (cell.glyph == "\u2551") cell.glyph = "|";
    }
    // The last cell is never written, so it stays blank in the terminal's own colours although the
    // console's cell there has been filled.
    expected.back() = model_cell{};
    EXPECT_EQ(model.shown, expected);
}

TEST_F(renderer_test, bios_video_sends_each_operation_direct_video_waits) {
    for (const bool direct_video : {true, false}) {
        start(25, 80, 25, direct_video);
        terminal.sent.clear();
        console_put_string("x");
        EXPECT_EQ(terminal.sent.empty(), direct_video) << (direct_video ? "direct" : "BIOS");
        console_refresh();
        EXPECT_NE(terminal.sent.find('x'), std::string::npos);
        TearDown();
    }
}

TEST_F(renderer_test, direct_video_sends_only_what_changed) {
    start(25, 80, 25, true);
    draw_something();
    terminal.sent.clear();
    console_goto(1, 1);
    console_put_string(" lin");  // what the cells already hold
    console_refresh();
    EXPECT_EQ(terminal.sent, "");
    console_put_string("E");
    console_refresh();
    EXPECT_EQ(terminal.sent.substr(0, 6), "\x1b[5;6H");
    EXPECT_EQ(printed(terminal.sent), "E");
}

struct size_case {
    int columns, rows;
};

// One terminal is too narrow, one too short, one both, and the last lacks a single row and column,
// which catches limits that are off by one.
const size_case SMALL_TERMINALS[] = {{50, 25}, {80, 12}, {30, 8}, {79, 24}};

TEST_F(renderer_test, nothing_is_written_outside_a_smaller_terminal) {
    for (const size_case& size : SMALL_TERMINALS) {
        for (const bool direct_video : {true, false}) {
            SCOPED_TRACE(std::to_string(size.columns) + " by " + std::to_string(size.rows) +
                         (direct_video ? " direct" : " BIOS"));
            start(25, size.columns, size.rows, direct_video);
            draw_something();
            terminal_model model(size.columns, size.rows);
            model.feed(terminal.sent);
            EXPECT_EQ(model.outside, 0);
            EXPECT_EQ(model.shown, terminal_model::expected(size.columns, size.rows, true));
            TearDown();
            terminal.sent.clear();
        }
    }
}

// After a change of size the whole screen is drawn anew at the new size.
TEST_F(renderer_test, a_resized_terminal_gets_the_whole_screen_at_its_size) {
    terminal_port port = terminal.port(80, 25);
    screen_renderer renderer(port);
    screen_grid grid(25, 80);
    grid.fill({1, 1, 80, 25}, {'x', 0x30});
    renderer.begin(grid);
    renderer.resized(40, 10);
    // The model sees the second drawing alone and starts out blank, so all 400 cells can match
    // only if the renderer sends the whole screen again instead of the changes.
    terminal.sent.clear();
    renderer.begin(grid);
    terminal_model model(40, 10);
    model.feed(terminal.sent);
    EXPECT_EQ(model.outside, 0);
    EXPECT_EQ(model.shown, std::vector<model_cell>(400, model_cell{"x", 30, 46}));
}

TEST_F(renderer_test, frames_are_line_art_without_utf8_or_line_drawing) {
    terminal_port port = terminal.port(80, 25, false);
    port.caps.line_drawing_map.clear();
    start(25, port, true);
    draw_something();
    terminal_model model(80, 25);
    model.feed(terminal.sent);
    // Index 3 * 80 is column 1 of row 4, the popup's top left corner; the next cell is its top
    // edge, and 4 * 80 is the left side one row further down.
    EXPECT_EQ(model.shown[3 * 80], (model_cell{"+", 30, 46}));
    EXPECT_EQ(model.shown[3 * 80 + 1], (model_cell{"-", 30, 46}));
    EXPECT_EQ(model.shown[4 * 80], (model_cell{"|", 30, 46}));
}

TEST_F(renderer_test, screen_mode_hides_the_cursor_and_the_restore_text_undoes_it) {
    for (const char* term : {"xterm-256color", "screen-256color", "tmux-256color"}) {
        SCOPED_TRACE(term);
        std::vector<std::string> restore_texts;
        terminal_port port = terminal.port(80, 25, false, term);
        // The callback records each restore text: one comes on entering the screen, and an empty
        // one on leaving it, when there is nothing left to undo.
        port.set_restore_text = [&](const std::string& text) { restore_texts.push_back(text); };
        console_set_facts({25, 21, true});
        console_init(25);
        console_enter_screen(port);
        open_window(1, 4, 79, 20, 0, 3, 2, 1);
        console_refresh();
        terminal_model model(80, 25);
        model.feed(terminal.sent);
        EXPECT_TRUE(model.alternate);
        EXPECT_TRUE(model.cursor_hidden);
        EXPECT_EQ(model.wrap_off, !port.caps.margins_off.empty());
        ASSERT_EQ(restore_texts.size(), 1u);

        // This copy stands for a program that ends without leaving the screen: it gets the restore
        // text alone, and has to end up in the same modes as the terminal that was left in the
        // normal way.
        terminal_model killed = model;
        killed.feed(restore_texts[0]);
        close_window();
        console_leave_screen();
        model.feed(terminal.sent);
        for (const terminal_model* m : {&model, &killed}) {
            EXPECT_FALSE(m->alternate);
            EXPECT_FALSE(m->cursor_hidden);
            EXPECT_FALSE(m->wrap_off);
            EXPECT_FALSE(m->line_drawing);
            EXPECT_EQ(m->pen, model_cell{});
        }
        ASSERT_EQ(restore_texts.size(), 2u);
        EXPECT_EQ(restore_texts[1], "");
        terminal.sent.clear();
    }
}

// Without cursor addressing or an alternate screen the console stays in
// line mode: nothing is sent on entering.
TEST_F(renderer_test, terminals_that_cannot_give_the_screen_back_get_no_screen_mode) {
    for (const char* term : {"vt100", "linux", "dumb", "no-such-terminal"}) {
        // The refresh must stay silent too, so a terminal type that is refused never receives an
        // escape sequence it might print as text.
        start(25, 80, 25, true, false, term);
        console_refresh();
        EXPECT_EQ(terminal.sent, "") << term;
        TearDown();
    }
}

}  // namespace
}  // namespace zorafind
