#include "output/reporter.h"

#include <charconv>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/standard_streams.h"
#include "output/visible_text.h"
#include "run_settings.h"

namespace zorafind {
namespace {

const char* const HEADER_SUFFIX = " ->---------";
const char* const PAUSE_PROMPT = "<Press a key to continue>";

void show_pause_prompt() { stderr_write(PAUSE_PROMPT); }

std::string_view bytes_between(const unsigned char* buffer, std::int64_t first, std::int64_t last) {
    return {reinterpret_cast<const char*>(buffer + first), static_cast<std::size_t>(last - first + 1)};
}

// The offset prefix, formatted without allocating.
void write_offset(std::int64_t offset) {
    char digits[24];
    const auto formatted = std::to_chars(digits, digits + sizeof digits, offset);
    stdout_write(std::string_view(digits, static_cast<std::size_t>(formatted.ptr - digits)));
    stdout_write(": ");
}

}  // namespace

void match_reporter::report_match(bm_pattern& pattern, std::int64_t base,
                                  const unsigned char* buffer, std::int64_t end) {
    pattern.match_pending = false;
    if (settings.count_only) {
        ++settings.match_count;
        return;
    }
    const std::int64_t last_byte = pattern.resume_pos - 1;
    std::int64_t line_start = last_byte;
    while (line_start >= 0 && buffer[line_start] != '\n') --line_start;
    ++line_start;
    std::int64_t line_last = last_byte;
    while (line_last <= end && buffer[line_last] != '\n') ++line_last;
    if (line_last > end) line_last = end;

    print_match_line(base + pattern.resume_pos, buffer, line_start, line_last, pattern.length);
    settings.output_done = true;
    pattern.resume_pos = line_last + 1;
}

void match_reporter::write_stdout_text(std::string_view bytes) {
    if (stdout_is_terminal_ && has_control_bytes(bytes)) stdout_write(visible_text(bytes));
    else stdout_write(bytes);
}

// A name line (name, then suffix) on the console when it is on, else on
// standard output; the name is always shown safely on a terminal. Standard
// output gets the pieces as they are, so nothing is built per file.
void match_reporter::write_name_line(std::string_view name, std::string_view suffix) {
    if (settings.console_output) {
        console_put_string(visible_text(std::string(name).append(suffix)));
        console_put_string("\r\n");
    } else {
        write_stdout_text(name);
        stdout_write(suffix);
        stdout_write("\n");
    }
}

void match_reporter::print_match_line(std::int64_t offset_after, const unsigned char* buffer,
                                      std::int64_t line_start, std::int64_t line_last,
                                      std::int64_t length) {
    if (settings.list_only) {
        write_name_line(settings.current_name, "");
        ++settings.lines_on_page;
    } else {
        if (settings.header_pending) {
            if (settings.console_output) console_put_string("\r\n");
            else stdout_write("\n");
            write_name_line(settings.current_name, HEADER_SUFFIX);
            ++settings.lines_on_page;
            settings.header_pending = false;
        }
        if (settings.show_offset) write_offset(offset_after - length);
        write_stdout_text(bytes_between(buffer, line_start, line_last));
        ++settings.lines_on_page;
        if (buffer[line_last] != '\n') {
            stdout_write("\n");
            ++settings.lines_on_page;
        }
    }
    if (settings.lines_on_page > settings.page_limit) page_pause();
}

void page_pause() {
    if (console_present()) {
        // Writing the page may block (a slow reader of standard output);
        // keys typed meanwhile are typed ahead too, so the page goes out
        // before they are discarded.
        stdout_flush();
        while (console_key_waiting()) console_read_key();
        show_pause_prompt();
        const int row = console_row();
        console_read_key(show_pause_prompt);
        console_goto(1, row);
        console_clear_line_end();
    }
    settings.lines_on_page = 1;
}

}  // namespace zorafind
