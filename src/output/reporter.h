#pragma once
// Turns matches into output as the options say: a count, a file name, or
// the line holding the match under a header for the file, with an optional
// offset. Everything goes out through an output_port; after each reported
// match the port is told how many lines were written, for the pager.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "output/output_port.h"
#include "output/run_options.h"
#include "scan/match_sink.h"

namespace zorafind {

// The file being searched, as the driver sets it before each file.
struct file_state {
    std::string current_name;     // the found name, without directory
    bool header_pending = false;  // the header is still to be written
};

// What the reporter counted over the run.
struct run_counters {
    std::int64_t match_count = 0;  // matches counted in count mode
    bool output_done = false;      // some match was reported
};

class match_reporter : public match_sink {
public:
    // options and port must outlive the reporter. stdout_is_terminal:
    // matched lines and names written to standard output show their control
    // bytes visibly.
    match_reporter(const run_options& options, output_port& port, bool stdout_is_terminal)
        : options_(options), port_(port), stdout_is_terminal_(stdout_is_terminal) {}

    // The next matches belong to this file.
    void start_file(file_state file) { file_ = std::move(file); }

    std::int64_t report_match(const bm_pattern& pattern, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override;
    bool holds_reported() const override { return unflushed_; }
    void flush_reported() override;

    // Writes the output for one match: offset_after is the file offset of
    // the byte after the match, buffer[line_start..line_last] the text to
    // print (line_last is its newline when the buffer holds it). Requires
    // line_start <= line_last + 1.
    void print_match_line(std::int64_t offset_after, const unsigned char* buffer,
                          std::int64_t line_start, std::int64_t line_last, std::int64_t length);

    const run_counters& counters() const { return counters_; }
    // The counters since the last take (or the start), which start again
    // from none.
    run_counters take_counters() { return std::exchange(counters_, {}); }
    const file_state& file() const { return file_; }

private:
    void write_stdout_text(std::string_view bytes);
    void write_name_line(bool blank_line_first, std::string_view suffix);

    const run_options& options_;
    output_port& port_;
    const bool stdout_is_terminal_;
    file_state file_;
    run_counters counters_;
    bool unflushed_ = false;  // something was printed since the last flush_reported
};

}  // namespace zorafind
