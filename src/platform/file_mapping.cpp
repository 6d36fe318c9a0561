#include "platform/file_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace zorafind::platform {
namespace {

// The guard's record of the mappings in use: a bus error inside one of them
// is a page the file lost. Lock-free, for the signal handler.
struct guarded_range {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};  // 0 while the range is being set or let go
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> lost{false};
};

constexpr int GUARDED_RANGES = 64;
guarded_range guarded[GUARDED_RANGES];
struct sigaction action_before_guard;

// Set once, before the handler is installed.
std::uintptr_t page_bytes = 0;

// Puts a zero page in place of the page at address when it lies in a
// guarded mapping, and notes the loss; false when the address is not the
// guard's. Async-signal-safe: atomics and a system call.
bool replace_lost_page(std::uintptr_t address) {
    for (auto& range : guarded) {
        const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= range.end.load(std::memory_order_acquire)) continue;
        void* page = reinterpret_cast<void*>(address & ~(page_bytes - 1));
        if (mmap(page, page_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            return false;
        range.lost.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

// A read of a page that the file no longer has: a zero page takes its place
// and the read is done again. Any other bus error is not the guard's: the
// action from before takes over, as the read faults again, or as a signal
// sent by a process is sent again.
void on_bus_error(int, siginfo_t* info, void*) {
    if (info->si_code == BUS_ADRERR && replace_lost_page(reinterpret_cast<std::uintptr_t>(info->si_addr))) return;
    sigaction(SIGBUS, &action_before_guard, nullptr);
    if (info->si_code <= 0) raise(SIGBUS);
}

bool install_guard() {
    static const bool installed = [] {
        page_bytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &action_before_guard) == 0;
    }();
    return installed;
}

int take_range(std::uintptr_t begin, std::uintptr_t end) {
    for (int slot = 0; slot < GUARDED_RANGES; ++slot) {
        bool free = false;
        if (!guarded[slot].taken.compare_exchange_strong(free, true)) continue;
        guarded[slot].lost.store(false);
        guarded[slot].end.store(end, std::memory_order_release);
        guarded[slot].begin.store(begin, std::memory_order_release);
        return slot;
    }
    return -1;
}

void let_go_of_range(int slot) {
    guarded[slot].begin.store(0, std::memory_order_release);
    guarded[slot].taken.store(false, std::memory_order_release);
}

}  // namespace

std::unique_ptr<file_mapping> file_mapping::map(int fd, std::int64_t size) {
    if (size <= 0 || !install_guard()) return nullptr;
    void* data = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const int slot = take_range(begin, begin + static_cast<std::uintptr_t>(size));
    if (slot < 0) {
        munmap(data, static_cast<std::size_t>(size));
        return nullptr;
    }
    return std::unique_ptr<file_mapping>(new file_mapping(fd, static_cast<unsigned char*>(data), size, slot));
}

file_mapping::~file_mapping() {
    let_go_of_range(slot_);
    munmap(data_, static_cast<std::size_t>(size_));
}

bool file_mapping::prepare(std::int64_t offset, std::int64_t length) const {
    const auto first = reinterpret_cast<std::uintptr_t>(data_ + offset) & ~(page_bytes - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data_ + offset + length);
    int result;
    do {
        result = madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ);
    } while (result != 0 && (errno == EINTR || errno == EAGAIN));
    // EINVAL: a kernel without it; the reads then fault the pages in.
    if (result != 0 && errno != EINVAL) guarded[slot_].lost.store(true, std::memory_order_release);
    return !lost_bytes();
}

bool file_mapping::lost_bytes() const { return guarded[slot_].lost.load(std::memory_order_acquire); }

void file_mapping::release(std::int64_t offset, std::int64_t length) const {
    const std::uintptr_t page = page_bytes;
    const auto first = (reinterpret_cast<std::uintptr_t>(data_ + offset) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data_ + offset + length) & ~(page - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

std::int64_t file_mapping::size_now() const {
    struct stat facts {};
    if (fstat(fd_, &facts) != 0) return -1;
    return facts.st_size;
}

}  // namespace zorafind::platform
