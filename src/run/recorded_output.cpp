/*
 * Turns each call on an output port into a kind and a byte string for a sink, and such a pair back
 * into the same call. The two halves must agree on how each kind packs its argument.
 */
#include "run/recorded_output.h"

#include <cassert>
#include <cstring>

namespace zorafind {
void recording_port::stdout_bytes(std::string_view bytes) { sink_->add(STDOUT_BYTES, bytes); }

void recording_port::console_text(std::string_view text) { sink_->add(CONSOLE_TEXT, text); }

void recording_port::stderr_text(std::string_view text) { sink_->add(STDERR_TEXT, text); }

void recording_port::lines_written(int count) {
    // The count travels as its raw bytes, to be copied back into an int of the same size and byte
    // order.
    char bytes[sizeof count];
    std::memcpy(bytes, &count, sizeof count);
    sink_->add(LINES_WRITTEN, std::string_view(bytes, sizeof bytes));
}

void replay_event(output_port& port, std::uint8_t kind, std::string_view bytes) {
    switch (kind) {
    case STDOUT_BYTES: port.stdout_bytes(bytes); break;
    case CONSOLE_TEXT: port.console_text(bytes); break;
    case STDERR_TEXT: port.stderr_text(bytes); break;
    case LINES_WRITTEN: {
        assert(bytes.size() == sizeof(int));
        int count = 0;
        std::memcpy(&count, bytes.data(), sizeof count);
        port.lines_written(count);
        break;
    }
    default: assert(!"an event recording_port does not make");
    }
}

}  // namespace zorafind
