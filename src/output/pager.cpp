#include "output/pager.h"

#include <algorithm>
#include <cassert>

namespace zorafind {
namespace {

const char* const PAUSE_PROMPT = "<Press a key to continue>";

// Rows of the screen that a page leaves to what came before it.
constexpr int ROWS_NOT_PAGED = 4;

// The device that shows the prompt again after a stop; the pause is the
// only wait of the pager, so one at a time.
output_device* pausing_device = nullptr;

void show_pause_prompt() {
    if (pausing_device) pausing_device->prompt_text(PAUSE_PROMPT);
}

}  // namespace

int page_limit_for(int rows) { return std::max(1, rows - ROWS_NOT_PAGED); }

paged_output::paged_output(output_device& device, const page_rules& rules)
    : device_(device), pauses_(rules.pauses), counts_rows_(rules.counts_rows), utf8_(rules.utf8),
      size_(rules.size), page_limit_(page_limit_for(rules.size.rows)),
      cursor_(rules.size.columns, rules.utf8) {
    assert(rules.size.rows >= 1 && rules.size.columns >= 1);
    terminal_size ignored;
    if (pauses_) device_.size_changed(ignored);  // changes are noticed from here on
}

paged_output::~paged_output() { write_held(); }

void paged_output::stdout_bytes(std::string_view bytes) {
    if (holds_reports()) hold(false, bytes);
    else device_.stdout_bytes(bytes);
}

void paged_output::console_text(std::string_view text) {
    if (holds_reports()) hold(true, text);
    else device_.console_text(text);
}

// The texts held keep their buffers from one report to the next.
void paged_output::hold(bool on_console, std::string_view text) {
    if (held_count_ == held_.size()) held_.emplace_back();
    held_text& held = held_[held_count_++];
    held.on_console = on_console;
    held.text.assign(text);
}

void paged_output::stderr_text(std::string_view text) {
    write_held();
    device_.stderr_text(text);
}

void paged_output::write_held() {
    for (std::size_t i = 0; i < held_count_; ++i) {
        if (held_[i].on_console) device_.console_text(held_[i].text);
        else device_.stdout_bytes(held_[i].text);
    }
    held_count_ = 0;
}

void paged_output::stdout_flush() {
    assert(held_count_ == 0);
    device_.stdout_flush();
}

// Without pauses, lines_written only counts (follow_resize and the rows
// counted serve the pauses alone).
bool paged_output::may_pause() { return pauses_ && (counts_rows_ || device_.console_present()); }

// Where no page can pause, the size is not looked at: it changes nothing
// that shows, and the look costs something for every report.
void paged_output::follow_resize() {
    if (!may_pause() || !device_.size_changed(size_)) return;
    size_.rows = std::max(1, size_.rows);
    size_.columns = std::max(1, size_.columns);
    page_limit_ = page_limit_for(size_.rows);
    cursor_.set_columns(size_.columns);
}

rows_moved paged_output::rows_of_held() {
    rows_moved rows;
    for (std::size_t i = 0; i < held_count_; ++i) rows += cursor_.write(held_[i].text);
    return rows;
}

int paged_output::prompt_rows() const {
    row_counter prompt(size_.columns, utf8_);
    return 1 + static_cast<int>(prompt.write(PAUSE_PROMPT).total());
}

// The page so far, then more_rows and the prompt below them, would not all
// be on the screen at once.
bool paged_output::would_scroll_out_of_sight(std::int64_t more_rows) const {
    return rows_on_page_ > 0 && rows_on_page_ + more_rows + prompt_rows() > size_.rows;
}

void paged_output::lines_written(int count) {
    assert(count >= 0);
    follow_resize();
    if (holds_reports()) {
        const bool from_row_start = cursor_.at_row_start();
        const rows_moved rows = rows_of_held();
        if (from_row_start && would_scroll_out_of_sight(rows.total())) page_pause();
        write_held();
        rows_on_page_ += rows.total();
        lines_on_page_ += rows.wraps;
    }
    lines_on_page_ += count;
    if (lines_on_page_ > page_limit_) page_pause();
}

void paged_output::page_pause() {
    if (pauses_ && device_.console_present()) {
        // Writing the page may block (a slow reader of standard output);
        // keys typed meanwhile are typed ahead too, so the page goes out
        // before they are discarded.
        device_.stdout_flush();
        while (device_.key_waiting()) device_.read_key(nullptr);
        device_.prompt_text(PAUSE_PROMPT);
        pausing_device = &device_;
        device_.read_key(show_pause_prompt);
        pausing_device = nullptr;
        // The prompt takes the rows it wraps to at the width it has now.
        follow_resize();
        device_.erase_rows(prompt_rows());
    }
    lines_on_page_ = 1;
    rows_on_page_ = 0;
}

}  // namespace zorafind
