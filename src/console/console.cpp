#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "console/standard_streams.h"
#include "platform/terminal.h"

namespace zorafind {
namespace {

// Standard output and standard error write to the same screen, so the
// console cannot know the terminal's row; it keeps the column of the text it
// wrote itself and addresses the line the terminal's cursor is on.
int cursor_column = 1;

void track(std::string_view text) {
    for (const char c : text) {
        if (c == '\r') cursor_column = 1;
        else if (c != '\n') ++cursor_column;
    }
}

}  // namespace

bool console_present() { return platform::terminal_present(); }

void console_put_string(std::string_view text) {
    stdout_flush();
    platform::terminal_write(text);
    track(text);
}

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    console_put_string(std::string_view(text.data(), text.size() - 1));
}

int console_column() { return cursor_column; }

int console_row() { return 1; }

void console_goto(int column, int /*row*/) {
    std::string move = "\r";
    if (column > 1) move += "\x1b[" + std::to_string(column - 1) + "C";
    stdout_flush();
    platform::terminal_write(move);
    cursor_column = column;
}

void console_clear_line_end() { platform::terminal_write("\x1b[K"); }

bool console_key_waiting() { return platform::terminal_key_waiting(); }

int console_read_key() {
    stdout_flush();
    return platform::terminal_read_key();
}

}  // namespace zorafind
