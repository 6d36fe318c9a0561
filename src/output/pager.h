#pragma once
// The output port that writes at once: every event goes to the device, and
// the pager counts what was written and pauses when a page is full.

#include <cstdint>
#include <string>
#include <vector>

#include "output/output_port.h"
#include "output/row_counter.h"

namespace zorafind {

// The lines a page holds on a terminal of rows rows: rows - 4, at least 1.
int page_limit_for(int rows);

// The terminal the pages are shown on and how the pager counts.
struct page_rules {
    terminal_size size;        // the terminal's size when the run starts
    bool pauses = true;        // false: never waits (the terminal belongs to the program reading the output)
    bool counts_rows = false;  // count the rows text takes at the terminal's width (standard output is the terminal)
    bool utf8 = false;         // the terminal shows UTF-8 characters
};

class paged_output : public output_port {
public:
    // Pauses once more than page_limit_for(rows) lines have been counted
    // since the last pause, counting from 1; the counts are the reporter's.
    // Counting rows, a line that wraps on the terminal counts the extra rows
    // too, and a report that would push the page's first row off the screen
    // (its rows and the prompt's below the page's rows) gets a pause before
    // it.
    paged_output(output_device& device, const page_rules& rules);
    // Writes what is still held.
    ~paged_output() override;
    paged_output(const paged_output&) = delete;
    paged_output& operator=(const paged_output&) = delete;

    void stdout_bytes(std::string_view bytes) override;
    void console_text(std::string_view text) override;
    void stderr_text(std::string_view text) override;
    void lines_written(int count) override;
    // Requires that no report's text is held, as none is between reports:
    // each goes out when its lines are told.
    void stdout_flush() override;
    bool may_pause() override;

    // Writes the text held for a report whose lines are not counted yet, for
    // output that is no report (a message before the help).
    void write_held();

    // Discards keys typed ahead, shows the prompt, waits for a key and
    // erases the prompt, every row of it; lines_on_page starts again at 1.
    // Without a console, or when the pager never pauses, it only starts the
    // count again.
    void page_pause();

    std::int64_t lines_on_page() const { return lines_on_page_; }
    int page_limit() const { return page_limit_; }

private:
    struct held_text {
        bool on_console;
        std::string text;
    };

    bool holds_reports() const { return counts_rows_ && pauses_; }
    void hold(bool on_console, std::string_view text);
    void follow_resize();
    rows_moved rows_of_held();
    bool would_scroll_out_of_sight(std::int64_t more_rows) const;
    int prompt_rows() const;

    output_device& device_;
    const bool pauses_;
    const bool counts_rows_;
    const bool utf8_;
    terminal_size size_;
    int page_limit_;
    row_counter cursor_;
    std::int64_t lines_on_page_ = 1;
    std::int64_t rows_on_page_ = 0;  // counting rows: the screen rows written since the last pause
    // Counting rows, the text of a report waits here until its rows are
    // known: the pause may have to come first.
    std::vector<held_text> held_;
    std::size_t held_count_ = 0;
};

}  // namespace zorafind
