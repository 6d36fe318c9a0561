#include <new>

#include "console/help_texts.h"
#include "console/standard_streams.h"
#include "platform/process.h"
#include "run/driver.h"

namespace {

constexpr int STATUS_OUT_OF_MEMORY = 2;

// An allocation that fails ends the run as any fatal condition does: with a
// message and a status, never an abort.
[[noreturn]] void end_out_of_memory() {
    zorafind::stderr_write("Zorafind: out of memory\n");
    zorafind::platform::end_process(STATUS_OUT_OF_MEMORY);
}

}  // namespace

int main(int argc, char** argv) {
    zorafind::platform::hold_standard_descriptors();
    std::set_new_handler(end_out_of_memory);
    zorafind::set_help_version();
    return zorafind::run_zorafind(argc, argv);
}
