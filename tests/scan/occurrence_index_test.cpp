// Where the patterns and the newlines of a mapped file occur, found on
// threads chunk by chunk, against a look at every position.

#include <gtest/gtest.h>

#include <atomic>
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

// Whether a chunk [from, to) of folded holds more starts of the folded
// needles, overlapping ones too, than the index notes for one.
bool too_dense(const std::string& folded, const std::vector<std::string>& folded_needles, std::int64_t from,
               std::int64_t to) {
    std::int64_t total = 0;
    for (const std::string& needle : folded_needles)
        for (auto at = folded.find(needle, static_cast<std::size_t>(from));
             at != std::string::npos && static_cast<std::int64_t>(at) < to; at = folded.find(needle, at + 1))
            ++total;
    return total > (to - from) / occurrence_index::DENSEST;
}

std::string folded(std::string text, bool fold) {
    if (fold)
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string random_text(std::mt19937& rng, std::size_t n, const std::string& alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

// Asks questions as a search does, from the start onwards in steps of
// about a block, over sparse and dense patterns (overlapping ones among
// them), lines long and short, and with one to ten patterns (six or more
// go through the literal set), with questions that wait for the chunks and
// questions that do not. Every answer given must be the look's; a chunk too
// dense to index answers nothing, and where the questions wait, nothing else
// goes unanswered while threads index.
TEST(occurrence_index, answers_what_a_look_at_every_position_answers) {
    std::mt19937 rng(4242);
    const std::string alphabets[] = {"ab\n", "abcdefgh  \n", "aAbB", "\x80\xff\xe9z\n"};
    // Blocks answered, and not, where the questions wait (the others'
    // answers come as the threads happen to get ahead).
    int known_waiting = 0, unknown_waiting = 0;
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
        sizes.waits = rng() % 2;
        const int threads = static_cast<int>(rng() % 4);
        occurrence_index index(set, mapping, threads, sizes, [] {});
        const auto size = static_cast<std::int64_t>(data.size());
        const std::string folded_data = folded(data, fold);
        std::vector<std::string> folded_needles;
        for (const std::string& n : needles) folded_needles.push_back(folded(n, fold));
        const auto touches_dense_chunk = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t at = from - from % sizes.chunk_size; at < to; at += sizes.chunk_size)
                if (too_dense(folded_data, folded_needles, at, std::min(size, at + sizes.chunk_size))) return true;
            return false;
        };
        for (std::int64_t base = 0; base < size; base += 1 + static_cast<std::int64_t>(rng() % 300)) {
            const std::int64_t to = std::min(size, base + 1 + static_cast<std::int64_t>(rng() % 200));
            if (!index.knows(base, to)) {
                if (sizes.waits && threads > 0) {
                    ++unknown_waiting;
                    ASSERT_TRUE(touches_dense_chunk(base, to)) << "round " << round << ", [" << base << ", " << to << ")";
                }
                continue;
            }
            if (sizes.waits && threads > 0) ++known_waiting;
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
    EXPECT_GT(known_waiting, 1000);
    EXPECT_GT(unknown_waiting, 100);
}

// A mapping that notes how far the pages given back reach.
class reach_mapping : public memory_mapping {
public:
    using memory_mapping::memory_mapping;
    void release(std::int64_t offset, std::int64_t length) override {
        memory_mapping::release(offset, length);
        std::int64_t seen = reach.load();
        while (seen < offset + length && !reach.compare_exchange_weak(seen, offset + length)) {
        }
    }
    std::atomic<std::int64_t> reach = 0;
};

// The threads give back the pages of the bytes the questions have passed,
// a step behind them, and none they still ask about.
TEST(occurrence_index, gives_back_pages_behind_the_questions) {
    const std::string data = std::string(199'999, 'x') + "\n";
    const pattern_set set(std::vector<bm_pattern>{compile_pattern("xy", false)});
    reach_mapping mapping(data, SIZE_MAX);
    occurrence_index::plan sizes;
    sizes.chunk_size = 1000;
    sizes.ahead = 4000;
    sizes.give_back = 3000;
    sizes.waits = true;
    occurrence_index index(set, mapping, 2, sizes, [] {});
    ASSERT_TRUE(index.gives_back_pages());
    for (std::int64_t base = 0; base + 100 <= static_cast<std::int64_t>(data.size()); base += 500) {
        ASSERT_TRUE(index.knows(base, base + 100));
        ASSERT_LE(mapping.reach.load(), std::max<std::int64_t>(0, base - sizes.give_back)) << base;
    }
    EXPECT_GT(mapping.reach.load(), 150'000);
    EXPECT_EQ(mapping.released.load() % sizes.give_back, 0);
}

}  // namespace
}  // namespace zorafind
