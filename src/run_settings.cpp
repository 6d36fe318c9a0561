#include "run_settings.h"

namespace zorafind {

run_settings settings;

}  // namespace zorafind
