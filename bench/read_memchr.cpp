// The floor a search of one file is measured against: scans the file with
// memchr for a byte that text files do not hold, either read in pieces of
// 256 KiB into a page-aligned buffer ("read"; reads into an address just
// past a page boundary copy several times slower on some processors),
// mapped whole ("map"), or mapped whole and cut into as many equal parts as
// threads, each scanned on a thread of its own at once ("threads"; every
// processor the process may use unless a count follows the file). Prints
// how many such bytes it saw, so the scan is not optimised away.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/cpus.h"

namespace {

long count_ones(const unsigned char* p, const unsigned char* end) {
    long hits = 0;
    while ((p = static_cast<const unsigned char*>(std::memchr(p, 0x01, static_cast<std::size_t>(end - p))))) {
        ++hits;
        ++p;
    }
    return hits;
}

long read_and_scan(int fd) {
    alignas(4096) static unsigned char buffer[256 * 1024];
    long hits = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return hits;
        hits += count_ones(buffer, buffer + n);
    }
}

// Scans the parts on threads - 1 threads of their own and this one, all at
// once; each thread writes only its own part's count.
long scan_in_parts(const unsigned char* bytes, std::size_t size, int threads) {
    std::vector<long> hits(static_cast<std::size_t>(threads), 0);
    const auto part_start = [&](int part) { return bytes + size / static_cast<std::size_t>(threads) * part; };
    const auto scan_part = [&](int part) {
        const unsigned char* end = part + 1 == threads ? bytes + size : part_start(part + 1);
        hits[static_cast<std::size_t>(part)] = count_ones(part_start(part), end);
    };
    std::vector<std::thread> others;
    for (int part = 1; part < threads; ++part) others.emplace_back(scan_part, part);
    scan_part(0);
    long total = 0;
    for (auto& other : others) other.join();
    for (const long h : hits) total += h;
    return total;
}

long map_and_scan(int fd, int threads) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size == 0) return 0;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return -1;
    const long hits = scan_in_parts(static_cast<const unsigned char*>(mapped), size, threads);
    munmap(mapped, size);
    return hits;
}

}  // namespace

int usage() {
    std::fprintf(stderr, "usage: zorafind_read_memchr read|map FILE, or threads FILE [THREADS]\n");
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const bool threaded = std::strcmp(argv[1], "threads") == 0;
    if (!threaded && std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "map") != 0) return usage();
    if (argc > (threaded ? 4 : 3)) return usage();
    const int threads = !threaded ? 1 : argc == 4 ? std::atoi(argv[3]) : zorafind::platform::usable_processors();
    if (threads < 1) return usage();
    const int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return 2;
    const long hits = std::strcmp(argv[1], "read") == 0 ? read_and_scan(fd) : map_and_scan(fd, threads);
    close(fd);
    std::printf("%ld\n", hits);
    return hits < 0 ? 2 : 0;
}
