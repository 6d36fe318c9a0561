// The window over mapped bytes with helpers setting up pages ahead, and the
// scanner over it.

#include "scan/map_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scan/search_file.h"
#include "scan_compare.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

std::string numbered_bytes(std::size_t n) {
    std::string data;
    data.reserve(n);
    for (std::size_t i = 0; i < n; ++i) data += static_cast<char>('a' + i * 7 % 26);
    return data;
}

// Slides the window over all of it, dropping drop bytes each time; checks
// each window against the data and returns the offset where it ended.
std::int64_t slide(map_reader& reader, const std::string& data, std::int64_t block, std::int64_t drop) {
    std::int64_t offset = 0;
    for (;;) {
        const std::int64_t held = reader.fill();
        EXPECT_EQ(held, std::min<std::int64_t>(block, static_cast<std::int64_t>(data.size()) - offset));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.window()), static_cast<std::size_t>(held)),
                  data.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(held)));
        if (held <= drop) return offset + held;
        reader.drop(drop);
        offset += drop;
    }
}

TEST(map_reader, slides_over_all_bytes_and_gives_back_those_far_behind) {
    struct slide_case {
        std::size_t size;
        std::int64_t block, drop;
        int helpers;
    };
    const std::int64_t big = 8 * MAP_BEHIND + MAP_PIECE / 3;
    const slide_case cases[] = {
        {0, 16, 8, 0},  {1, 16, 8, 2}, {1000, 64, 63, 1}, {1000, 64, 1, 3},
        {static_cast<std::size_t>(big), 128 * 1024, 100000, 0},
        {static_cast<std::size_t>(big), 20480, 20000, 3},
    };
    for (const auto& sc : cases) {
        const std::string data = numbered_bytes(sc.size);
        memory_mapping bytes(data, SIZE_MAX);
        {
            map_reader reader(bytes, static_cast<std::size_t>(sc.block), sc.helpers);
            EXPECT_EQ(slide(reader, data, sc.block, sc.drop), static_cast<std::int64_t>(sc.size))
                << "size " << sc.size << " helpers " << sc.helpers;
        }
        // Given back while the window moves on (by the helpers until they have
        // taken every piece, or by fill): all but the last pieces set up ahead
        // and a few times MAP_BEHIND bytes before the window.
        EXPECT_GE(bytes.released.load(),
                  static_cast<std::int64_t>(sc.size) - MAP_AHEAD - 5 * MAP_BEHIND - 2 * MAP_PIECE - sc.block)
            << "size " << sc.size;
    }
}

TEST(map_reader, ends_where_the_data_shrank_to) {
    const std::string data = numbered_bytes(static_cast<std::size_t>(2 * MAP_PIECE + 5000));
    // Shrunk before the search: the data ends at its size now.
    for (const std::int64_t now : {std::int64_t{0}, std::int64_t{700}, MAP_PIECE + 3}) {
        memory_mapping bytes(data, static_cast<std::size_t>(now));
        map_reader reader(bytes, 4096, 2);
        std::int64_t end = 0;
        for (std::int64_t held = reader.fill(); held > 0; held = reader.fill()) {
            reader.drop(held);
            end += held;
        }
        EXPECT_EQ(end, now);
    }
    // Shrunk while the window holds bytes past its end now: the next window
    // holds only the bytes kept that are still there, or none.
    memory_mapping bytes(data, SIZE_MAX);
    map_reader reader(bytes, 4096, 0);
    EXPECT_EQ(reader.fill(), 4096);
    bytes.shrunk_to = 100;
    reader.drop(40);
    EXPECT_EQ(reader.fill(), 60);
    reader.drop(60);
    EXPECT_EQ(reader.fill(), 0);
}

TEST(map_reader, helpers_stay_within_reach_of_the_window_and_stop_with_it) {
    const std::string data(static_cast<std::size_t>(40 * MAP_PIECE), 'x');
    memory_mapping bytes(data, SIZE_MAX);
    {
        map_reader reader(bytes, 20480, 3);
        EXPECT_EQ(reader.fill(), 20480);
    }
    // The pieces up to MAP_AHEAD past the window's, one more for each helper
    // that took it before it waited, and the window's own.
    EXPECT_LE(bytes.prepared.load(), MAP_AHEAD / MAP_PIECE + 1 + 3 + 1);
}

// The scanner over mapped bytes prints what the plain scanner prints, also
// where the mapping shrank.
TEST(map_reader, scanner_prints_what_the_plain_one_prints) {
    std::mt19937 rng(99);
    const std::string alphabet = "ab\nab";
    for (int round = 0; round < 3000; ++round) {
        scan_case c;
        c.block = 2 + rng() % 40;
        for (std::size_t n = 1 + rng() % 3; n > 0; --n) {
            std::string needle;
            for (std::size_t i = 1 + rng() % 4; i > 0; --i) needle += "ab"[rng() % 2];
            c.needles.push_back(needle);
        }
        for (std::size_t i = rng() % 3000; i > 0; --i) c.data += alphabet[rng() % alphabet.size()];
        c.counting = rng() % 3 == 0;
        if (rng() % 6 == 0) c.mode.list_only = true;
        c.area_extra = rng() % 300;
        c.rewindable = rng() % 2;
        c.mapped = true;
        if (rng() % 3 == 0) c.shrinks_to = rng() % (c.data.size() + 1);
        const std::string d = scan_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

}  // namespace
}  // namespace zorafind
