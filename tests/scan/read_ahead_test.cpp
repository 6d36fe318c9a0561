// Reading ahead on threads of its own: the pieces, and the scanner over them.

#include "scan/read_ahead.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scan/search_file.h"
#include "scan_compare.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

// Drives read_ahead over an in-memory source, first piece by piece through one draining loop, then
// through the whole scanner on random cases. The test data runs a, h, o, v, c and so on with a
// period of 26, as 7 and 26 share no factor. The piece sizes 64, 128 and 4096 are not multiples of
// 26, so two neighbouring pieces swapped show up as a mismatch. The loop's running offset ties
// each piece, and the bytes kept from the one before, to their place in that data.
std::string numbered_bytes(std::size_t n) {
    std::string data;
    for (std::size_t i = 0; i < n; ++i) data += static_cast<char>('a' + i * 7 % 26);
    return data;
}

// Takes every piece, keeping the last keep bytes of each in front of the
// next, and checks them against the data; returns the error of the last.
int take_all(read_ahead& pieces, const std::string& data, std::size_t piece_size, std::size_t keep) {
    std::size_t offset = 0;
    const unsigned char* kept = nullptr;
    std::size_t kept_count = 0;
    for (;;) {
        // The kept bytes still lie in the piece handed out before, so that piece must stay
        // readable until this call has taken them.
        const read_ahead::piece p = pieces.next(kept, kept_count);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data) - kept_count, kept_count),
                  data.substr(offset - kept_count, kept_count));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data), static_cast<std::size_t>(p.count)),
                  data.substr(offset, static_cast<std::size_t>(p.count)));
        offset += static_cast<std::size_t>(p.count);
        // The last piece may be short, so its length is checked through the offset alone: 10000
        // bytes in pieces of 64 leave 16 after 156 full ones.
        if (p.last) {
            EXPECT_EQ(offset, data.size());
            return p.error;
        }
        EXPECT_EQ(static_cast<std::size_t>(p.count), piece_size);
        // A failed EXPECT_EQ lets the loop go on, so the min stops kept from pointing before a
        // piece that came out too short.
        kept_count = std::min(keep, static_cast<std::size_t>(p.count));
        kept = p.data + p.count - kept_count;
    }
}

TEST(read_ahead, hands_out_the_pieces_in_order_with_the_kept_bytes_in_front) {
    struct piece_case {
        std::size_t size, piece, keep, chunk;
        bool positional;
        int readers;
    };
    const piece_case cases[] = {
        {0, 64, 8, SIZE_MAX, false, 1},      {1, 64, 8, SIZE_MAX, true, 3},
        {64, 64, 8, SIZE_MAX, true, 2},      {10000, 64, 63, 7, false, 3},
        {10000, 64, 63, 7, true, 1},         {10000, 64, 63, 7, true, 2},
        {100000, 4096, 100, SIZE_MAX, true, 3}, {100000, 4096, 4096, 1000, false, 2},
    };
    for (const auto& pc : cases) {
        const std::string data = numbered_bytes(pc.size);
        memory_source source(data, pc.chunk, 0, false, 0, pc.positional);
        read_ahead pieces(source, pc.keep, pc.piece, pc.readers);
        EXPECT_EQ(take_all(pieces, data, pc.piece, pc.keep), 0)
            << "size " << pc.size << " piece " << pc.piece << " positional " << pc.positional << " readers "
            << pc.readers;
    }
}

TEST(read_ahead, ends_with_the_piece_whose_read_failed) {
    for (const bool positional : {false, true}) {
        const std::string data = numbered_bytes(1000);
        memory_source source(data, 33, 5 /* EIO */, false, 0, positional);
        read_ahead pieces(source, 16, 128, read_ahead::MAX_READERS);
        // 1000 bytes make seven pieces of 128 and a rest of 104. take_all checks the offset at the
        // last piece, so that rest must arrive along with the error.
        EXPECT_EQ(take_all(pieces, data, 128, 16), 5);
    }
}

TEST(read_ahead, stops_reading_when_the_scan_ends_early) {
    for (const bool positional : {false, true}) {
        const std::string data = numbered_bytes(1 << 20);
        memory_source source(data, 100, 0, false, 0, positional);
        {
            read_ahead pieces(source, 16, 4096, read_ahead::MAX_READERS);
            EXPECT_FALSE(pieces.next(nullptr, 0).last);
        }
        // Reading the whole 1 MiB in chunks of 100 would take 10486 reads. The inner scope has
        // destroyed pieces by now, so the count is taken after the reading ahead has ended.
        EXPECT_LT(source.reads.load(), (1 << 20) / 100);
    }
}

// The scanner over pieces read ahead prints what the plain scanner prints.
TEST(read_ahead, scanner_prints_what_the_plain_one_prints) {
    std::mt19937 rng(99);
    const std::string alphabet = "ab\nab";
    for (int round = 0; round < 3000; ++round) {
        scan_case c;
        // Blocks of 2 to 41 bytes with needles of 1 to 4 also give needles longer than the block.
        c.block = 2 + rng() % 40;
        for (std::size_t n = 1 + rng() % 3; n > 0; --n) {
            std::string needle;
            for (std::size_t i = 1 + rng() % 4; i > 0; --i) needle += "ab"[rng() % 2];
            c.needles.push_back(needle);
        }
        for (std::size_t i = rng() % 3000; i > 0; --i) c.data += alphabet[rng() % alphabet.size()];
        c.counting = rng() % 3 == 0;
        if (rng() % 6 == 0) c.mode.list_only = true;
        c.read_chunk = rng() % 2 ? 1 + rng() % 50 : SIZE_MAX;
        c.area_extra = rng() % 300;
        c.fail_errno = rng() % 10 == 0 ? 5 : 0;
        c.rewindable = rng() % 2;
        c.read_ahead = true;
        c.positional = rng() % 2;
        const std::string d = scan_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

}  // namespace
}  // namespace zorafind
