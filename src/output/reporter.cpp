#include "output/reporter.h"

#include <cassert>
#include <charconv>
#include <string>
#include <string_view>

#include "output/visible_text.h"
#include "scan/match_line.h"

namespace zorafind {
namespace {

const char* const HEADER_SUFFIX = " ->---------";

std::string_view bytes_between(const unsigned char* buffer, std::int64_t first, std::int64_t last) {
    return {reinterpret_cast<const char*>(buffer + first), static_cast<std::size_t>(last - first + 1)};
}

// The offset prefix, formatted without allocating.
void write_offset(output_port& port, std::int64_t offset) {
    char digits[24];
    const auto formatted = std::to_chars(digits, digits + sizeof digits, offset);
    port.stdout_bytes(std::string_view(digits, static_cast<std::size_t>(formatted.ptr - digits)));
    port.stdout_bytes(": ");
}

}  // namespace

std::int64_t match_reporter::report_match(const bm_pattern& pattern, std::int64_t base,
                                          const unsigned char* buffer, std::int64_t end) {
    assert(pattern.resume_pos >= 1 && pattern.resume_pos - 1 <= end);
    if (options_.count_only) {
        ++counters_.match_count;
        return pattern.resume_pos;
    }
    // The pattern goes on at the next line: one line is printed once.
    const line_span line = match_line(buffer, pattern.resume_pos - 1, end);
    print_match_line(base + pattern.resume_pos, buffer, line.start, line.last, pattern.length);
    counters_.output_done = true;
    return line.last + 1;
}

void match_reporter::flush_reported() {
    port_.stdout_flush();
    unflushed_ = false;
}

void match_reporter::write_stdout_text(std::string_view bytes) {
    if (stdout_is_terminal_ && has_control_bytes(bytes)) port_.stdout_bytes(visible_text(bytes));
    else port_.stdout_bytes(bytes);
}

// The current file's name line (after an empty line when asked), then
// suffix: on the console when it is on, else on standard output. The name
// is always shown safely on a terminal. Standard output gets the pieces as
// they are, so nothing is built per file.
void match_reporter::write_name_line(bool blank_line_first, std::string_view suffix) {
    if (options_.console_output) {
        std::string text = blank_line_first ? "\r\n" : "";
        text += visible_name(file_.current_name);
        text += suffix;
        text += "\r\n";
        port_.console_text(text);
    } else {
        if (blank_line_first) port_.stdout_bytes("\n");
        if (stdout_is_terminal_) port_.stdout_bytes(visible_name(file_.current_name));
        else port_.stdout_bytes(file_.current_name);
        port_.stdout_bytes(suffix);
        port_.stdout_bytes("\n");
    }
}

void match_reporter::print_match_line(std::int64_t offset_after, const unsigned char* buffer,
                                      std::int64_t line_start, std::int64_t line_last,
                                      std::int64_t length) {
    assert(line_start <= line_last + 1);
    int lines = 0;
    if (options_.list_only) {
        write_name_line(false, "");
        ++lines;
    } else {
        if (file_.header_pending) {
            write_name_line(true, HEADER_SUFFIX);
            ++lines;
            file_.header_pending = false;
        }
        if (options_.show_offset) write_offset(port_, offset_after - length);
        write_stdout_text(bytes_between(buffer, line_start, line_last));
        ++lines;
        if (buffer[line_last] != '\n') {
            port_.stdout_bytes("\n");
            ++lines;
        }
    }
    port_.lines_written(lines);
    unflushed_ = true;
}

}  // namespace zorafind
