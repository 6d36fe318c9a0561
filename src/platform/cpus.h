#pragma once
// The processors this process may run on, and how many threads its
// address space holds.

namespace zorafind::platform {

// How many processors the process's affinity mask allows (what taskset or a
// container's processor set leaves it); at least 1, and 1 when the system
// cannot tell.
int usable_processors();

// How many threads fit in half the address space the process may use (its
// RLIMIT_AS), each taking its stack and per_thread bytes more; at least 1,
// and INT_MAX when the address space is not limited.
int threads_within_address_space(long long per_thread);

}  // namespace zorafind::platform
