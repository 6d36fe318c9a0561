// libFuzzer target: the fast scanner against the plain one on arbitrary
// input. The first four bytes choose the settings, the bytes up to the first
// NUL are the search argument (newline-separated patterns), the rest is the
// file; any difference in what the two would print aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pattern/bm_pattern.h"
#include "scan/search_limits.h"
#include "scan/scan_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace zorafind;
    if (size < 4) return 0;
    const std::string input(reinterpret_cast<const char*>(bytes) + 4, size - 4);
    const std::size_t nul = input.find('\0');
    if (nul == std::string::npos) return 0;

    scan_case c;
    const std::uint8_t flags = bytes[0];
    c.fold = flags & 1;
    c.counting = flags & 2;
    c.mode.status_only = (flags & 12) == 4;
    c.mode.list_only = (flags & 12) == 8;
    c.fail_errno = flags & 16 ? 5 : 0;
    c.rewindable = bytes[3] & 1;
    c.block = flags & 32 ? SEARCH_BUF_SIZE : 2 + bytes[1] % 120;
    c.read_chunk = bytes[2] == 0 ? SIZE_MAX : bytes[2];
    c.area_extra = flags & 64 ? read_area_size(c.block) - c.block : bytes[3] * 7u;
    for (const auto& p : split_patterns(input.substr(0, nul), false, MAX_PATTERNS)) c.needles.push_back(p.text);
    c.data = input.substr(nul + 1);
    if (flags & 128) {
        // Read from a pipe, in pieces whose sizes come from the second byte.
        c.read_chunk = SIZE_MAX;
        c.rewindable = false;
        for (std::size_t piped = 0, i = 1; piped < c.data.size(); piped += c.live_pieces.back(), ++i)
            c.live_pieces.push_back(1 + (bytes[1] * i * 2654435761u >> 7) % (2 * c.block));
    }

    const std::string difference = scan_difference(c);
    if (!difference.empty()) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
