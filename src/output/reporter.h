#pragma once
// Turns matches into output as the run settings say: a count, a file name, or
// the line holding the match under a header for the file, with an optional
// offset, pausing when a screen-full has been written.

#include <cstdint>

#include "scan/match_sink.h"

namespace zorafind {

class match_reporter : public match_sink {
public:
    // stdout_is_terminal: matched lines and names written to standard output
    // show their control bytes visibly.
    explicit match_reporter(bool stdout_is_terminal) : stdout_is_terminal_(stdout_is_terminal) {}

    void report_match(bm_pattern& pattern, std::int64_t base, const unsigned char* buffer,
                      std::int64_t end) override;

    // Writes the output for one match: offset_after is the file offset of
    // the byte after the match, buffer[line_start..line_last] the text to
    // print (line_last is its newline when the buffer holds it).
    void print_match_line(std::int64_t offset_after, const unsigned char* buffer,
                          std::int64_t line_start, std::int64_t line_last, std::int64_t length);

private:
    void write_stdout_text(std::string_view bytes);
    void write_name_line(std::string_view name, std::string_view suffix);
    bool stdout_is_terminal_;
};

// Discards keys typed ahead, prompts on standard error, waits for a key and
// erases the prompt; lines_on_page starts again at 1. Without a terminal it
// only starts the count again.
void page_pause();

}  // namespace zorafind
