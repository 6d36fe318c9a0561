#pragma once
// The process's own output device: standard output through its buffer,
// standard error, and the console on the controlling terminal.

#include "output/output_port.h"

namespace zorafind {

class console_device : public output_device {
public:
    // stderr_is_terminal: the prompt can go to standard error.
    explicit console_device(bool stderr_is_terminal) : stderr_is_terminal_(stderr_is_terminal) {}

    void stdout_bytes(std::string_view bytes) override;
    void stdout_flush() override;
    void stderr_text(std::string_view text) override;
    void console_text(std::string_view text) override;
    bool console_present() override;
    bool key_waiting() override;
    int read_key(void (*show_again)()) override;
    void prompt_text(std::string_view text) override;
    void erase_rows(int rows) override;
    bool size_changed(terminal_size& size) override;

private:
    const bool stderr_is_terminal_;
};

}  // namespace zorafind
