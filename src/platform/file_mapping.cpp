#include "platform/file_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/signals.h"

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
    // The lowest address of a page found gone, or end while none was.
    std::atomic<std::uintptr_t> lost_from{0};
};

constexpr int GUARDED_RANGES = 64;
guarded_range guarded[GUARDED_RANGES];

// Set once, before the guard is installed.
std::uintptr_t page_bytes = 0;

// Lowers the range's lost_from to page. Async-signal-safe.
void note_lost(guarded_range& range, std::uintptr_t page) {
    std::uintptr_t lowest = range.lost_from.load(std::memory_order_acquire);
    while (page < lowest && !range.lost_from.compare_exchange_weak(lowest, page, std::memory_order_acq_rel)) {
    }
}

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
        note_lost(range, reinterpret_cast<std::uintptr_t>(page));
        return true;
    }
    return false;
}

// A read of a page that the file no longer has, or cannot give (an I/O
// error): a zero page takes its place and the read is done again.
bool on_bus_error(void* address) { return replace_lost_page(reinterpret_cast<std::uintptr_t>(address)); }

bool install_guard() {
    static const bool installed = [] {
        page_bytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        return guard_bus_errors(on_bus_error);
    }();
    return installed;
}

int take_range(std::uintptr_t begin, std::uintptr_t end) {
    for (int slot = 0; slot < GUARDED_RANGES; ++slot) {
        bool free = false;
        if (!guarded[slot].taken.compare_exchange_strong(free, true)) continue;
        guarded[slot].lost_from.store(end);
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

namespace {

// Brings the pages of [first, end) in; false when some of them cannot be.
// A kernel without MADV_POPULATE_READ (EINVAL) leaves it to the reads.
bool populate(std::uintptr_t first, std::uintptr_t end) {
    int result;
    do {
        result = madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ);
    } while (result != 0 && (errno == EINTR || errno == EAGAIN));
    return result == 0 || errno == EINVAL;
}

}  // namespace

bool file_mapping::prepare(std::int64_t offset, std::int64_t length) const {
    const auto first = reinterpret_cast<std::uintptr_t>(data_ + offset) & ~(page_bytes - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data_ + offset + length);
    if (!populate(first, end)) {
        // The first page that fails is where the loss begins; the system
        // does not say which it was.
        std::uintptr_t page = first;
        while (page + page_bytes < end && populate(page, page + page_bytes)) page += page_bytes;
        note_lost(guarded[slot_], page);
    }
    return lost_from() >= offset + length;
}

std::int64_t file_mapping::lost_from() const {
    const std::uintptr_t lost = guarded[slot_].lost_from.load(std::memory_order_acquire);
    return static_cast<std::int64_t>(lost - reinterpret_cast<std::uintptr_t>(data_));
}

int file_mapping::error_at(std::int64_t offset) const {
    unsigned char byte;
    for (;;) {
        if (pread(fd_, &byte, 1, offset) >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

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
