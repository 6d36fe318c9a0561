#include "output/pager.h"

#include <cassert>

namespace zorafind {
namespace {

const char* const PAUSE_PROMPT = "<Press a key to continue>";

// The device that shows the prompt again after a stop; the pause is the
// only wait of the pager, so one at a time.
output_device* pausing_device = nullptr;

void show_pause_prompt() {
    if (pausing_device) pausing_device->stderr_text(PAUSE_PROMPT);
}

}  // namespace

paged_output::paged_output(output_device& device, int page_limit) : device_(device), page_limit_(page_limit) {
    assert(page_limit >= 1);
}

void paged_output::stdout_bytes(std::string_view bytes) { device_.stdout_bytes(bytes); }

void paged_output::console_text(std::string_view text) { device_.console_text(text); }

void paged_output::stderr_text(std::string_view text) { device_.stderr_text(text); }

void paged_output::lines_written(int count) {
    assert(count >= 0);
    lines_on_page_ += count;
    if (lines_on_page_ > page_limit_) page_pause();
}

void paged_output::page_pause() {
    if (device_.console_present()) {
        // Writing the page may block (a slow reader of standard output);
        // keys typed meanwhile are typed ahead too, so the page goes out
        // before they are discarded.
        device_.stdout_flush();
        while (device_.key_waiting()) device_.read_key(nullptr);
        device_.stderr_text(PAUSE_PROMPT);
        const int row = device_.cursor_row();
        pausing_device = &device_;
        device_.read_key(show_pause_prompt);
        pausing_device = nullptr;
        device_.cursor_to(1, row);
        device_.clear_line_end();
    }
    lines_on_page_ = 1;
}

}  // namespace zorafind
