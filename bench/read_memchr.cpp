// The floor a search of one file is measured against: scans the file with
// memchr for a byte that text files do not hold, either read in pieces of
// 256 KiB into a page-aligned buffer ("read"; reads into an address just
// past a page boundary copy several times slower on some processors) or
// mapped whole ("map"). Prints how many such bytes it saw, so the scan is
// not optimised away.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

long map_and_scan(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size == 0) return 0;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return -1;
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    const long hits = count_ones(bytes, bytes + size);
    munmap(mapped, size);
    return hits;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "map") != 0)) {
        std::fprintf(stderr, "usage: zorafind_read_memchr read|map FILE\n");
        return 1;
    }
    const int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return 2;
    const long hits = std::strcmp(argv[1], "map") == 0 ? map_and_scan(fd) : read_and_scan(fd);
    close(fd);
    std::printf("%ld\n", hits);
    return hits < 0 ? 2 : 0;
}
