// The floor a search of one file is measured against: reads the file in
// pieces of 256 KiB into a page-aligned buffer (reads into an address just
// past a page boundary copy several times slower on some processors) and
// scans each with memchr for a byte that text files do not hold. Prints how
// many such bytes it saw, so the scan is not optimised away.
#include <cstdio>
#include <cstring>

#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    int err = 0;
    zorafind::platform::open_file_facts facts;
    const int fd = zorafind::platform::open_for_reading(argv[1], err, facts);
    if (fd < 0) return 2;
    alignas(4096) static unsigned char buffer[256 * 1024];
    long hits = 0;
    for (;;) {
        const auto n = zorafind::platform::read_some(fd, buffer, sizeof buffer, err);
        if (n <= 0) break;
        const unsigned char* p = buffer;
        const unsigned char* end = p + n;
        while ((p = static_cast<const unsigned char*>(std::memchr(p, 0x01, end - p)))) {
            ++hits;
            ++p;
        }
    }
    zorafind::platform::close_file(fd);
    std::printf("%ld\n", hits);
    return 0;
}
