#include "console/renderer.h"

#include <utility>

#include "platform/terminal.h"

namespace zorafind {
namespace {

const char* const ENTER_SCREEN = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
const char* const LEAVE_SCREEN = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
const char* const ERASE_TO_LINE_END = "\x1b[K";

struct frame_glyph {
    unsigned char code;
    const char* unicode;
    char ascii;
};

const frame_glyph FRAME_GLYPHS[] = {
    {0xDA, "\u250C", '+'}, {0xC4, "\u2500", '-'}, {0xBF, "\u2510", '+'},
    {0xB3, "\u2502", '|'}, {0xC0, "\u2514", '+'}, {0xD9, "\u2518", '+'},
    {0xC9, "\u2554", '+'}, {0xCD, "\u2550", '-'}, {0xBB, "\u2557", '+'},
    {0xBA, "\u2551", '|'}, {0xC8, "\u255A", '+'}, {0xBC, "\u255D", '+'},
};

// A character that neither is printable ASCII nor draws a frame.
const char UNSHOWN_GLYPH = '?';

// The PC numbers its colours blue, green, red from bit 0; ANSI red, green,
// blue.
int ansi_colour(int pc_colour) { return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2); }

}  // namespace

terminal_port controlling_terminal() {
    return {platform::terminal_columns(), platform::terminal_rows(), platform::terminal_utf8(),
            platform::terminal_write,
            [](const std::string& text) { platform::terminal_set_restore_text(text); },
            [](const std::string& text) { platform::terminal_set_resume_text(text); }};
}

std::string glyph_text(unsigned char character, bool utf8) {
    if (character >= 0x20 && character <= 0x7E) return std::string(1, static_cast<char>(character));
    for (const frame_glyph& glyph : FRAME_GLYPHS)
        if (glyph.code == character) return utf8 ? glyph.unicode : std::string(1, glyph.ascii);
    return std::string(1, UNSHOWN_GLYPH);
}

std::string attribute_text(unsigned char attribute) {
    if (attribute == NORMAL_ATTRIBUTE) return "\x1b[0m";
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    std::string text = "\x1b[0;";
    if (attribute & 0x80) text += "5;";
    text += std::to_string((foreground & 8 ? 90 : 30) + ansi_colour(foreground & 7));
    text += ';';
    text += std::to_string(40 + ansi_colour(background));
    text += 'm';
    return text;
}

screen_renderer::screen_renderer(terminal_port port) : port_(std::move(port)) {}

void screen_renderer::begin(const screen_grid& grid) {
    if (port_.set_restore_text) port_.set_restore_text(LEAVE_SCREEN);
    if (port_.set_resume_text) port_.set_resume_text(ENTER_SCREEN);
    pending_ += ENTER_SCREEN;
    pen_ = NORMAL_ATTRIBUTE;
    cursor_column_ = cursor_row_ = 1;
    shown_columns_ = grid.columns();
    shown_.assign(static_cast<std::size_t>(grid.rows() * grid.columns()), screen_cell{});
    draw_changes(grid);
}

template <typename Wanted>
void screen_renderer::draw_where(const screen_grid& grid, Wanted wanted) {
    for (int row = 1; row <= grid.rows(); ++row)
        for (int column = 1; column <= grid.columns(); ++column)
            if (wanted(column, row)) draw_cell(column, row, grid.cell(column, row));
    send();
}

void screen_renderer::draw_changes(const screen_grid& grid) {
    draw_where(grid, [&](int column, int row) {
        return grid.cell(column, row) != shown_[static_cast<std::size_t>((row - 1) * shown_columns_ + column - 1)];
    });
}

void screen_renderer::draw_touched(const screen_grid& grid) {
    draw_where(grid, [&](int column, int row) { return grid.touched(column, row); });
}

void screen_renderer::draw_cell(int column, int row, screen_cell value) {
    shown_[static_cast<std::size_t>((row - 1) * shown_columns_ + column - 1)] = value;
    if (column > port_.columns || row > port_.rows) return;
    move_to(column, row);
    if (pen_ != value.attribute) {
        pending_ += attribute_text(value.attribute);
        pen_ = value.attribute;
    }
    pending_ += glyph_text(value.character, port_.utf8);
    // In the last column the cursor stays put without line wrap; start again
    // from a known place.
    cursor_column_ = column < port_.columns ? column + 1 : 0;
}

void screen_renderer::move_to(int column, int row) {
    if (column == cursor_column_ && row == cursor_row_) return;
    pending_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    cursor_column_ = column;
    cursor_row_ = row;
}

void screen_renderer::end() {
    pending_ += LEAVE_SCREEN;
    send();
    if (port_.set_restore_text) port_.set_restore_text("");
    if (port_.set_resume_text) port_.set_resume_text("");
}

void screen_renderer::send() {
    if (pending_.empty()) return;
    if (port_.write) port_.write(pending_);
    pending_.clear();
}

void line_write(std::string_view text) { platform::terminal_write(text); }

void line_to_column(int column) {
    std::string move = "\r";
    if (column > 1) move += "\x1b[" + std::to_string(column - 1) + "C";
    platform::terminal_write(move);
}

void line_clear_to_end() { platform::terminal_write(ERASE_TO_LINE_END); }

}  // namespace zorafind
