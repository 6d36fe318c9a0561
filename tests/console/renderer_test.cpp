// The renderer: characters and colours on the terminal, what reaches a
// terminal of any size, and the two video paths ending on the same screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/popup_window.h"
#include "console/renderer.h"
#include "screen_fixture.h"

namespace zorafind {
namespace {

struct glyph_case {
    unsigned char character;
    const char* utf8;
    const char* ascii;
};

const glyph_case GLYPH_CASES[] = {
    {0xC9, "\u2554", "+"}, {0xCD, "\u2550", "-"}, {0xBB, "\u2557", "+"}, {0xBA, "\u2551", "|"},
    {0xC8, "\u255A", "+"}, {0xBC, "\u255D", "+"}, {0xDA, "\u250C", "+"}, {0xC4, "\u2500", "-"},
    {0xBF, "\u2510", "+"}, {0xB3, "\u2502", "|"}, {0xC0, "\u2514", "+"}, {0xD9, "\u2518", "+"},
    {' ', " ", " "},       {'~', "~", "~"},       {'"', "\"", "\""},     {0x1B, "?", "?"},
    {0x7F, "?", "?"},      {0xB0, "?", "?"},      {0x00, "?", "?"},
};

TEST(renderer, characters_on_the_terminal) {
    for (const glyph_case& c : GLYPH_CASES) {
        EXPECT_EQ(glyph_text(c.character, true), c.utf8) << std::hex << int{c.character};
        EXPECT_EQ(glyph_text(c.character, false), c.ascii) << std::hex << int{c.character};
    }
}

struct colour_case {
    unsigned char attribute;
    const char* sgr;
};

const colour_case COLOUR_CASES[] = {
    {0x07, "\x1b[0m"},        // the normal attribute: the terminal's own colours
    {0x30, "\x1b[0;30;46m"},  // black on cyan
    {0x1F, "\x1b[0;97;44m"},  // bright white on blue
    {0x01, "\x1b[0;34;40m"},  // blue
    {0x02, "\x1b[0;32;40m"},  // green
    {0x04, "\x1b[0;31;40m"},  // red
    {0x05, "\x1b[0;35;40m"},  // magenta
    {0x06, "\x1b[0;33;40m"},  // brown
    {0x0E, "\x1b[0;93;40m"},  // yellow
    {0x08, "\x1b[0;90;40m"},  // dark grey
    {0x47, "\x1b[0;37;41m"},  // light grey on red
    {0x70, "\x1b[0;30;47m"},
    {0x9C, "\x1b[0;5;91;44m"},  // blinking light red on blue
};

TEST(renderer, pc_colours_become_ansi_colours) {
    for (const colour_case& c : COLOUR_CASES)
        EXPECT_EQ(attribute_text(c.attribute), c.sgr) << std::hex << "attribute 0x" << int{c.attribute};
}

// A small terminal: cursor addressing, colours, clearing, the modes the
// renderer uses, and characters; it notes any character that would fall
// outside the screen or wrap.
struct terminal_model {
    int columns, rows;
    std::vector<std::string> shown;
    int x = 1, y = 1;
    std::string pen = "\x1b[0m";
    bool alternate = false, cursor_hidden = false, wrap_off = false;
    int outside = 0;

    terminal_model(int columns_, int rows_) : columns(columns_), rows(rows_) { clear(); }

    static constexpr const char* DEFAULT_PEN = "\x1b[0m";

    // A blank in the terminal's own colours is just a blank.
    std::string cell_of(const std::string& glyph) const { return pen == DEFAULT_PEN && glyph == " " ? " " : pen + glyph; }

    void clear() { shown.assign(static_cast<std::size_t>(columns * rows), cell_of(" ")); }

    void feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
                control(bytes.substr(i, end - i + 1));
                i = end + 1;
                continue;
            }
            const unsigned char lead = static_cast<unsigned char>(bytes[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            put(std::string(bytes.substr(i, length)));
            i += length;
        }
    }

    void control(std::string_view sequence) {
        const std::string_view params = sequence.substr(2, sequence.size() - 3);
        const char final_byte = sequence.back();
        if (final_byte == 'm') pen = std::string(sequence);
        else if (final_byte == 'H') {
            const std::size_t semicolon = params.find(';');
            y = params.empty() ? 1 : std::stoi(std::string(params.substr(0, semicolon)));
            x = semicolon == std::string_view::npos ? 1 : std::stoi(std::string(params.substr(semicolon + 1)));
        } else if (sequence == "\x1b[2J") clear();
        else if (params == "?1049") alternate = final_byte == 'h';
        else if (params == "?25") cursor_hidden = final_byte == 'l';
        else if (params == "?7") wrap_off = final_byte == 'l';
        else ADD_FAILURE() << "unexpected sequence " << ::testing::PrintToString(std::string(sequence));
    }

    void put(const std::string& glyph) {
        if (x < 1 || x > columns || y < 1 || y > rows) {
            ++outside;
            return;
        }
        shown[static_cast<std::size_t>((y - 1) * columns + x - 1)] = cell_of(glyph);
        ++x;
    }

    // What the console's screen should look like on this terminal: every
    // cell that fits, in its colours; blanks in the normal attribute are the
    // terminal's own blanks.
    static std::vector<std::string> expected(int columns, int rows, bool utf8) {
        std::vector<std::string> cells;
        const std::vector<unsigned char> grid = all_cells();
        for (int row = 1; row <= rows; ++row)
            for (int column = 1; column <= columns; ++column) {
                const std::size_t at = static_cast<std::size_t>(2 * ((row - 1) * 80 + column - 1));
                if (grid[at] == ' ' && grid[at + 1] == 0x07) cells.push_back(" ");
                else cells.push_back(attribute_text(grid[at + 1]) + glyph_text(grid[at], utf8));
            }
        return cells;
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
        i += 2;
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
    }
    return text;
}

class renderer_test : public ::testing::Test {
protected:
    void TearDown() override {
        close_window();
        console_leave_screen();
        console_set_facts({console_facts().scr_lines, console_facts().page_limit, true});
    }

    void start(int rows, int terminal_columns, int terminal_rows, bool direct_video, bool utf8 = true) {
        console_set_facts({rows, rows - 4, direct_video});
        console_init(rows);
        console_enter_screen(terminal.port(terminal_columns, terminal_rows, utf8));
    }

    // Writes on the screen, opens a help-like popup, writes into it, erases
    // part of a line and sends what is left to send.
    static void draw_something() {
        console_put_string("base screen text\r\nsecond line");
        open_window(1, 4, 79, 20, 0, 3, 2, 1);
        for (int line = 0; line < 20; ++line) console_printf(" line %d of the popup\r\n", line);
        console_goto(4, 2);
        console_clear_line_end();
        console_refresh();
    }

    captured_terminal terminal;
};

TEST_F(renderer_test, both_video_paths_end_with_the_screen_of_the_cells) {
    std::vector<std::string> screens[2];
    for (const bool direct_video : {true, false}) {
        SCOPED_TRACE(direct_video ? "direct video" : "BIOS video");
        start(25, 80, 25, direct_video);
        draw_something();
        terminal_model model(80, 25);
        model.feed(terminal.sent);
        EXPECT_EQ(model.outside, 0);
        EXPECT_EQ(model.shown, terminal_model::expected(80, 25, true));
        screens[direct_video] = model.shown;
        TearDown();
        terminal.sent.clear();
    }
    EXPECT_EQ(screens[0], screens[1]);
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

TEST_F(renderer_test, frames_are_line_art_without_utf8) {
    start(25, 80, 25, true, false);
    draw_something();
    terminal_model model(80, 25);
    model.feed(terminal.sent);
    EXPECT_EQ(model.shown, terminal_model::expected(80, 25, false));
    EXPECT_EQ(model.shown[3 * 80], "\x1b[0;30;46m+");
    EXPECT_EQ(model.shown[3 * 80 + 1], "\x1b[0;30;46m-");
    EXPECT_EQ(model.shown[4 * 80], "\x1b[0;30;46m|");
}

TEST_F(renderer_test, screen_mode_hides_the_cursor_and_the_restore_text_undoes_it) {
    std::vector<std::string> restore_texts;
    terminal_port port = terminal.port(80, 25);
    port.set_restore_text = [&](const std::string& text) { restore_texts.push_back(text); };
    console_set_facts({25, 21, true});
    console_init(25);
    console_enter_screen(port);
    terminal_model model(80, 25);
    model.feed(terminal.sent);
    EXPECT_TRUE(model.alternate);
    EXPECT_TRUE(model.cursor_hidden);
    EXPECT_TRUE(model.wrap_off);
    ASSERT_EQ(restore_texts.size(), 1u);

    terminal_model killed = model;
    killed.feed(restore_texts[0]);
    console_leave_screen();
    model.feed(terminal.sent);
    for (const terminal_model* m : {&model, &killed}) {
        EXPECT_FALSE(m->alternate);
        EXPECT_FALSE(m->cursor_hidden);
        EXPECT_FALSE(m->wrap_off);
        EXPECT_EQ(m->pen, "\x1b[0m");
    }
    ASSERT_EQ(restore_texts.size(), 2u);
    EXPECT_EQ(restore_texts[1], "");
}

}  // namespace
}  // namespace zorafind
