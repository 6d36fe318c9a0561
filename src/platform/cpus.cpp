#include "platform/cpus.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace zorafind::platform {

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

int threads_within_address_space(long long per_thread) {
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return INT_MAX;
    // A thread's stack is as large as the stack limit says; 8 MiB when it
    // says nothing.
    constexpr long long DEFAULT_STACK = 8LL << 20;
    rlimit stack{};
    const long long stack_bytes = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                      ? static_cast<long long>(stack.rlim_cur)
                                      : DEFAULT_STACK;
    const long long half = static_cast<long long>(space.rlim_cur / 2);
    return static_cast<int>(std::clamp(half / (stack_bytes + per_thread), 1LL, static_cast<long long>(INT_MAX)));
}

}  // namespace zorafind::platform
