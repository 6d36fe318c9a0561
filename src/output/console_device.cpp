#include "output/console_device.h"

#include "console/console.h"
#include "console/standard_streams.h"

namespace zorafind {

void console_device::stdout_bytes(std::string_view bytes) { stdout_write(bytes); }

void console_device::stdout_flush() { zorafind::stdout_flush(); }

void console_device::stderr_text(std::string_view text) { stderr_write(text); }

void console_device::console_text(std::string_view text) { console_put_string(text); }

bool console_device::console_present() { return zorafind::console_present(); }

bool console_device::key_waiting() { return console_key_waiting(); }

int console_device::read_key(void (*show_again)()) { return console_read_key(show_again); }

int console_device::cursor_row() { return console_row(); }

void console_device::cursor_to(int column, int row) { console_goto(column, row); }

void console_device::clear_line_end() { console_clear_line_end(); }

}  // namespace zorafind
