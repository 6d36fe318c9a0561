#include "platform/cpus.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zorafind::platform {

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

namespace {

// The address space the process takes now, or -1 when it cannot be told.
long long address_space_taken() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    long long pages = -1;
    // The first field of statm is the total virtual size in pages, the quantity RLIMIT_AS bounds.
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = -1;
    std::fclose(statm);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

}  // namespace

long long address_space_left() {
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return -1;
    const auto limit = static_cast<long long>(space.rlim_cur);
    const long long taken = address_space_taken();
    // Not known: as if most of it were taken.
    if (taken < 0) return limit / 4;
    // Clamped because a limit lowered below what is already taken would give a negative result,
    // and -1 means unlimited.
    return std::max(0LL, limit - taken);
}

void fit_threads_in_address_space(std::size_t stack_bytes, int arenas) {
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        // A size the library refuses, such as one below its minimum, leaves the default as it was.
        if (pthread_attr_setstacksize(&attr, stack_bytes) == 0) pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    mallopt(M_ARENA_MAX, arenas);
}

int descriptors_left(int enough_to_tell) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return enough_to_tell;
    const auto limit = static_cast<long long>(files.rlim_cur);
    // Only a limit near the open descriptors needs them counted.
    if (limit >= 4LL * enough_to_tell) return enough_to_tell;
    int left = 0;
    // F_GETFD fails on a number that is not open, so each -1 is a free one. With limit 10,
    // descriptors 0 to 2 open and enough_to_tell 4, the loop counts 3 to 6 and stops.
    for (int fd = 0; fd < limit && left < enough_to_tell; ++fd) left += fcntl(fd, F_GETFD) == -1;
    return left;
}

}  // namespace zorafind::platform
