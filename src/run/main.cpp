#include "console/help_texts.h"
#include "run/driver.h"

int main(int argc, char** argv) {
    zorafind::set_help_version();
    return zorafind::run_zorafind(argc, argv);
}
