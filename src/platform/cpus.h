#pragma once
// The processors this process may run on, and what the limits set on it
// (its address space, its descriptors) leave for threads.

#include <cstddef>

namespace zorafind::platform {

// How many processors the process's affinity mask allows (what taskset or a
// container's processor set leaves it); at least 1, and 1 when the system
// cannot tell.
int usable_processors();

// The bytes of address space the process may still take under its
// RLIMIT_AS, or -1 when the address space is not limited.
long long address_space_left();

// The stack of every thread started from now on, in bytes, instead of the
// stack limit's size (8 MiB by default); and at most arenas memory arenas,
// instead of one per thread, each of which reserves tens of megabytes of
// address space. For a run under a limit of its address space.
void fit_threads_in_address_space(std::size_t stack_bytes, int arenas);

// How many descriptors the process may still open under its RLIMIT_NOFILE;
// at least enough_to_tell when that many or more.
int descriptors_left(int enough_to_tell);

}  // namespace zorafind::platform
