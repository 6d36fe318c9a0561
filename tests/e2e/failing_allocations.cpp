// Loaded with LD_PRELOAD into the program under test, so that memory runs
// out on its other threads while its first thread writes output: once the
// process has written anything to its standard output, every malloc,
// calloc and realloc on a thread other than the first fails as glibc's
// does when memory is gone (null, errno ENOMEM); operator new without an
// alignment of its own reaches them through malloc. The first thread's
// allocations, and all before that first write, go to glibc's allocator.
// Where the first thread writes what the others searched, whatever fails
// was searched after what was written.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* old, std::size_t size) noexcept;
}

namespace {

std::atomic<bool> output_written{false};

bool fails() {
    if (!output_written.load(std::memory_order_relaxed) || gettid() == getpid()) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

// noexcept, as glibc declares them.
void* malloc(std::size_t size) noexcept { return fails() ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) noexcept { return fails() ? nullptr : __libc_calloc(count, size); }

void* realloc(void* old, std::size_t size) noexcept { return fails() ? nullptr : __libc_realloc(old, size); }

// The system call itself: looking up glibc's write may allocate.
ssize_t write(int fd, const void* bytes, std::size_t count) {
    if (fd == STDOUT_FILENO && count > 0) output_written.store(true, std::memory_order_relaxed);
    return syscall(SYS_write, fd, bytes, count);
}
}
