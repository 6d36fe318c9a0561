#pragma once
// The output of a file searched on a worker thread: a port that records its
// events into the file's result, and their replay through the run's own
// port on the thread that owns the terminal, in the order recorded.

#include <cstdint>
#include <string_view>

#include "output/output_port.h"
#include "run/ordered_results.h"

namespace zorafind {

// The kinds of events recording_port records; kinds from RUN_EVENTS on are
// the run's own, which it records beside them and replay_event never sees.
enum event_kind : std::uint8_t { STDOUT_BYTES, CONSOLE_TEXT, STDERR_TEXT, LINES_WRITTEN, RUN_EVENTS };

class recording_port : public output_port {
public:
    // From now on the events go to sink; sink must outlive them.
    void record_into(event_sink& sink) { sink_ = &sink; }

    void stdout_bytes(std::string_view bytes) override;
    void console_text(std::string_view text) override;
    void stderr_text(std::string_view text) override;
    void lines_written(int count) override;

private:
    event_sink* sink_ = nullptr;
};

// Makes on port the call that recording_port recorded as kind and bytes.
void replay_event(output_port& port, std::uint8_t kind, std::string_view bytes);

}  // namespace zorafind
