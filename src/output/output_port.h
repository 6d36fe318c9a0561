#pragma once
// Where the program's output goes, in two steps.
//
//   output_port: what the reporter and the driver produce, as a stream of
//     simple events in the order they happen: bytes for standard output,
//     text for the console, text for standard error, and "count lines
//     written, check the page". A port may pass them on at once (the pager)
//     or keep them to be passed on later in the same order.
//   output_device: the ends the events reach, and the keys the pager waits
//     for: the process's standard streams and console, or a stand-in.

#include <string_view>

namespace zorafind {

class output_port {
public:
    virtual ~output_port() = default;
    virtual void stdout_bytes(std::string_view bytes) = 0;
    virtual void console_text(std::string_view text) = 0;
    virtual void stderr_text(std::string_view text) = 0;
    // count lines (count >= 0) were written since the last call; the pager
    // counts them and pauses when the page is full.
    virtual void lines_written(int count) = 0;
    // What went to standard output so far reaches it now, not held in a
    // buffer (the run is about to wait for input).
    virtual void stdout_flush() {}
    // Whether lines_written may ever wait or change where text goes; when
    // not, what the lines told add up to is all a caller needs to tell.
    virtual bool may_pause() { return true; }
};

struct terminal_size {
    int columns = 80;
    int rows = 25;
    bool operator==(const terminal_size&) const = default;
};

class output_device {
public:
    virtual ~output_device() = default;
    virtual void stdout_bytes(std::string_view bytes) = 0;
    virtual void stdout_flush() = 0;
    // Reaches standard error after everything written to standard output.
    virtual void stderr_text(std::string_view text) = 0;
    // Console text reaches the screen after everything written to standard
    // output, with the console's line ends ("\r\n").
    virtual void console_text(std::string_view text) = 0;

    // Whether there is a screen and a keyboard; without them nothing waits.
    virtual bool console_present() = 0;
    virtual bool key_waiting() = 0;
    // Waits for a key and returns it; should the terminal lose what it shows
    // meanwhile (the program stopped and went on), show_again (when given)
    // writes it again.
    virtual int read_key(void (*show_again)()) = 0;
    // The pager's prompt, after everything written to standard output, where
    // the user sees it: on standard error when that is the terminal, else on
    // the terminal itself.
    virtual void prompt_text(std::string_view text) = 0;
    // Erases the terminal's line at the cursor and the rows - 1 (>= 0) lines
    // above it; the cursor ends at column 1 of the highest.
    virtual void erase_rows(int rows) = 0;
    // Whether the terminal's size changed since the last call (the first
    // call starts noticing changes); if so, size is set to the size now.
    virtual bool size_changed(terminal_size& size) = 0;
};

}  // namespace zorafind
