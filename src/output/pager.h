#pragma once
// The output port that writes at once: every event goes to the device, and
// the pager counts the lines written and pauses when a page is full.

#include <cstdint>

#include "output/output_port.h"

namespace zorafind {

class paged_output : public output_port {
public:
    // Pauses once more than page_limit (>= 1) lines have been counted.
    paged_output(output_device& device, int page_limit);

    void stdout_bytes(std::string_view bytes) override;
    void console_text(std::string_view text) override;
    void stderr_text(std::string_view text) override;
    void lines_written(int count) override;

    // Discards keys typed ahead, prompts on standard error, waits for a key
    // and erases the prompt; lines_on_page starts again at 1. Without a
    // console it only starts the count again.
    void page_pause();

    std::int64_t lines_on_page() const { return lines_on_page_; }

private:
    output_device& device_;
    const int page_limit_;
    std::int64_t lines_on_page_ = 1;
};

}  // namespace zorafind
