#include "run/out_of_memory.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "console/standard_streams.h"
#include "platform/process.h"

namespace zorafind {
namespace {

thread_local bool throws = false;
std::atomic<bool> ending{false};

}  // namespace

void handle_out_of_memory() {
    if (throws) throw std::bad_alloc();
    end_out_of_memory();
}

void throw_when_out_of_memory() { throws = true; }

void end_out_of_memory() {
    // The output is the first thread's to write and end; the others wait
    // for the end.
    if (ending.exchange(true))
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    stderr_write(OUT_OF_MEMORY_MESSAGE);
    platform::end_process(STATUS_OUT_OF_MEMORY);
}

}  // namespace zorafind
