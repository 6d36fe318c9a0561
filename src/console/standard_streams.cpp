/*
 * Gathers standard output in one buffer for the whole process, which goes out when the next piece
 * does not fit, on request, before text for standard error, and at normal exit. The first use
 * creates the buffer and registers the flush at exit.
 */
#include "console/standard_streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace zorafind {
namespace {

constexpr std::size_t STDOUT_BUF_SIZE = 1 << 18;

struct stdout_buffer {
    char bytes[STDOUT_BUF_SIZE];
    std::size_t used = 0;
    stdout_buffer() {
        platform::report_closed_pipes();
        // The struct has no destructor to run, so its bytes are still there when this handler
        // runs.
        std::atexit([] { stdout_flush(); });
    }
};

stdout_buffer& out() {
    static stdout_buffer buffer;
    return buffer;
}

void write_stdout_or_end(const char* data, std::size_t size) {
    const int err = platform::write_all(platform::STDOUT_FD, data, size);
    if (err == 0) return;
    if (err == EPIPE) platform::end_by_closed_pipe();
    platform::terminal_restore();
    const std::string message = "Zorafind: write error: " + platform::error_text(err) + "\n";
    platform::write_all(platform::STDERR_FD, message.data(), message.size());
    // Skips the atexit handlers, so the flush is not tried again on an output that has failed.
    std::_Exit(2);
}

}  // namespace

void stdout_write(std::string_view bytes) {
    stdout_buffer& b = out();
    // A piece may fill the buffer exactly: with 262000 bytes used, 144 more are copied, while 145
    // flush first.
    if (b.used + bytes.size() > STDOUT_BUF_SIZE) {
        stdout_flush();
        if (bytes.size() >= STDOUT_BUF_SIZE) {
            write_stdout_or_end(bytes.data(), bytes.size());
            return;
        }
    }
    std::memcpy(b.bytes + b.used, bytes.data(), bytes.size());
    b.used += bytes.size();
}

void stdout_flush() {
    stdout_buffer& b = out();
    const std::size_t n = b.used;
    b.used = 0;
    write_stdout_or_end(b.bytes, n);
}

void stderr_write(std::string_view bytes) {
    stdout_flush();
    platform::write_all(platform::STDERR_FD, bytes.data(), bytes.size());
}

}  // namespace zorafind
