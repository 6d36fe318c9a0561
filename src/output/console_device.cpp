/*
 * Ties the output device interface to the process's real streams and terminal by forwarding calls
 * to free functions. Only the prompt chooses between two destinations, and a change of size is
 * gathered from two queries into one structure.
 */
#include "output/console_device.h"

#include "console/console.h"
#include "console/standard_streams.h"

namespace zorafind {

void console_device::stdout_bytes(std::string_view bytes) { stdout_write(bytes); }

// Unqualified, the name would find this method first and call itself without end.
void console_device::stdout_flush() { zorafind::stdout_flush(); }

void console_device::stderr_text(std::string_view text) { stderr_write(text); }

void console_device::console_text(std::string_view text) { console_put_string(text); }

bool console_device::console_present() { return zorafind::console_present(); }

bool console_device::key_waiting() { return console_key_waiting(); }

int console_device::read_key(void (*show_again)()) { return console_read_key(show_again); }

// Standard error redirected would hide the prompt while the program waits.
void console_device::prompt_text(std::string_view text) {
    if (stderr_is_terminal_) stderr_write(text);
    else console_put_string(text);
}

void console_device::erase_rows(int rows) { console_erase_rows(rows); }

bool console_device::size_changed(terminal_size& size) {
    // The caller's size stays as it was when nothing changed.
    if (!console_size_changed()) return false;
    size = {console_terminal_columns(), console_terminal_rows()};
    return true;
}

}  // namespace zorafind
