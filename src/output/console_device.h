#pragma once
// The process's own output device: standard output through its buffer,
// standard error, and the console on the controlling terminal.

#include "output/output_port.h"

namespace zorafind {

class console_device : public output_device {
public:
    void stdout_bytes(std::string_view bytes) override;
    void stdout_flush() override;
    void stderr_text(std::string_view text) override;
    void console_text(std::string_view text) override;
    bool console_present() override;
    bool key_waiting() override;
    int read_key(void (*show_again)()) override;
    int cursor_row() override;
    void cursor_to(int column, int row) override;
    void clear_line_end() override;
};

}  // namespace zorafind
