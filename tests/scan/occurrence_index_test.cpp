// Where the patterns and the newlines of a mapped file occur, found on
// threads chunk by chunk, against a look at every position.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan/occurrence_index.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

bool folded_equal(unsigned char a, unsigned char b, bool fold) {
    if (fold && a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (fold && b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    return a == b;
}

// The leftmost start in [from, last_start] where needle occurs, or -1.
std::int64_t every_position(const std::string& data, const std::string& needle, bool fold, std::int64_t from,
                            std::int64_t last_start) {
    for (std::int64_t s = std::max<std::int64_t>(from, 0); s <= last_start; ++s) {
        if (s + static_cast<std::int64_t>(needle.size()) > static_cast<std::int64_t>(data.size())) return -1;
        bool all = true;
        for (std::size_t i = 0; i < needle.size() && all; ++i)
            all = folded_equal(static_cast<unsigned char>(data[static_cast<std::size_t>(s) + i]),
                               static_cast<unsigned char>(needle[i]), fold);
        if (all) return s;
    }
    return -1;
}

std::int64_t last_newline_by_look(const std::string& data, std::int64_t from, std::int64_t to) {
    for (std::int64_t at = to - 1; at >= from; --at)
        if (data[static_cast<std::size_t>(at)] == '\n') return at;
    return -1;
}

std::string random_text(std::mt19937& rng, std::size_t n, const std::string& alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

// Asks questions as a search does, from the start onwards in steps of
// about a block, over sparse and dense patterns (overlapping ones among
// them), lines long and short, and with one to ten patterns (six or more
// go through the literal set). Every answer given must be the look's; a
// chunk too dense to index answers nothing.
TEST(occurrence_index, answers_what_a_look_at_every_position_answers) {
    std::mt19937 rng(4242);
    const std::string alphabets[] = {"ab\n", "abcdefgh  \n", "aAbB", "\x80\xff\xe9z\n"};
    int known_blocks = 0, unknown_blocks = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string& alphabet = alphabets[rng() % 4];
        std::string data = random_text(rng, rng() % 30000, alphabet);
        const bool fold = rng() % 2;
        std::vector<std::string> needles;
        const std::size_t count = 1 + rng() % 10;
        for (std::size_t i = 0; i < count; ++i) {
            std::string n = random_text(rng, 1 + rng() % 7, alphabet);
            std::erase(n, '\n');
            needles.push_back(n.empty() ? "a" : n);
        }
        std::vector<bm_pattern> compiled;
        for (const std::string& n : needles) compiled.push_back(compile_pattern(n, fold));
        const pattern_set set(std::move(compiled));
        memory_mapping mapping(data, SIZE_MAX);
        occurrence_index::plan sizes;
        sizes.chunk_size = 1 + static_cast<std::int64_t>(rng() % 5000);
        sizes.newline_piece = 1 + static_cast<std::int64_t>(rng() % 600);
        sizes.ahead = sizes.chunk_size * (1 + static_cast<std::int64_t>(rng() % 8));
        const int threads = static_cast<int>(rng() % 4);
        occurrence_index index(set, mapping, threads, sizes, [] {});
        const auto size = static_cast<std::int64_t>(data.size());
        for (std::int64_t base = 0; base < size; base += 1 + static_cast<std::int64_t>(rng() % 300)) {
            const std::int64_t to = std::min(size, base + 1 + static_cast<std::int64_t>(rng() % 200));
            if (!index.knows(base, to)) {
                ++unknown_blocks;
                continue;
            }
            ++known_blocks;
            const std::int64_t from = base + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(to - base));
            ASSERT_EQ(index.last_newline(from, to), last_newline_by_look(data, from, to))
                << "round " << round << ", [" << from << ", " << to << ")";
            for (std::size_t slot = 0; slot < needles.size(); ++slot) {
                const std::int64_t last_start = to - static_cast<std::int64_t>(needles[slot].size());
                for (std::int64_t at = from; at <= last_start;) {
                    const std::int64_t next = index.next_occurrence(slot, at, last_start);
                    const std::int64_t look = every_position(data, needles[slot], fold, at, last_start);
                    ASSERT_EQ(next, look) << "round " << round << ", slot " << slot << " from " << at;
                    if (look < 0) break;
                    at = look + 1 + static_cast<std::int64_t>(rng() % 3);
                }
            }
        }
    }
    EXPECT_GT(known_blocks, 1000);
    EXPECT_GT(unknown_blocks, 100);
}

}  // namespace
}  // namespace zorafind
