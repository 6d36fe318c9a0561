/*
 * Installs the out-of-memory handler before the run starts, then makes the run's result the exit
 * status.
 */
#include <new>

#include "console/help_texts.h"
#include "platform/process.h"
#include "run/driver.h"
#include "run/out_of_memory.h"

int main(int argc, char** argv) {
    zorafind::platform::hold_standard_descriptors();
    std::set_new_handler(zorafind::handle_out_of_memory);
    zorafind::set_help_version();
    return zorafind::run_zorafind(argc, argv);
}
