// The fast search step and the fast scanner against their plain forms
// (bm_search, reference_search_file) on random and adversarial inputs.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pattern/fast_search.h"
#include "pattern/nibble_filter.h"
#include "scan/search_limits.h"
#include "scan_compare.h"

namespace zorafind {
namespace {

const std::vector<std::string> ALPHABETS = {
    "ab\n", "aAbB\n", "aaab\n", "\x80\xff\xe9z\n", "xyz XYZ\t\n", "abcdefghijklmnopqrstuvwxyzABCXYZ \n",
};

std::string random_bytes(std::mt19937& rng, std::size_t n, const std::string& alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

std::size_t skewed_length(std::mt19937& rng, std::size_t max) {
    // Mostly short, sometimes up to max.
    return 1 + (rng() % 4 == 0 ? rng() % max : rng() % std::min<std::size_t>(max, 8));
}

// A needle: a piece of the data (so that it occurs), a random string, or a
// repetitive one, in random letter case; never a newline.
std::string random_needle(std::mt19937& rng, const std::string& data, const std::string& alphabet,
                          std::size_t max_len) {
    const std::size_t len = skewed_length(rng, max_len);
    std::string n;
    switch (rng() % 3) {
    case 0:
        if (data.size() > len) {
            n = data.substr(rng() % (data.size() - len), len);
            break;
        }
        [[fallthrough]];
    case 1: n = random_bytes(rng, len, alphabet); break;
    default: n = std::string(len - 1, alphabet[rng() % alphabet.size()]) + alphabet[rng() % alphabet.size()];
    }
    for (char& c : n) {
        if (c == '\n') c = 'a';
        if (rng() % 4 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    }
    return n;
}

// Data built from pieces: random runs, copies of the needles and of their
// prefixes (repeated prefixes defeat naive shifts), newlines, and now and
// then a line longer than the block.
std::string random_data(std::mt19937& rng, const std::vector<std::string>& needles,
                        const std::string& alphabet, std::size_t size, std::size_t block) {
    std::string d;
    while (d.size() < size) {
        switch (rng() % 6) {
        case 0: d += random_bytes(rng, rng() % 40, alphabet); break;
        case 1: d += needles[rng() % needles.size()]; break;
        case 2: {
            const std::string& n = needles[rng() % needles.size()];
            d += n.substr(0, rng() % (n.size() + 1));
            break;
        }
        case 3: d += '\n'; break;
        case 4: d += random_bytes(rng, rng() % 8, alphabet) + '\n'; break;
        default:
            if (rng() % 8 == 0) d += std::string(block + rng() % (2 * block), alphabet[0]);
        }
    }
    return d;
}

scan_case random_case(std::mt19937& rng, std::size_t block, std::size_t data_size) {
    scan_case c;
    c.block = block;
    c.fold = rng() % 2;
    const std::string& alphabet = ALPHABETS[rng() % ALPHABETS.size()];
    const std::size_t count = rng() % 10 == 0 ? 1 + rng() % 100 : 1 + rng() % 4;
    const std::string seed = random_bytes(rng, 2000, alphabet);
    // Now and then one long enough for the table-driven step.
    const std::size_t longest = rng() % 20 == 0 ? TABLE_SEARCH_MIN_LENGTH + 300 : 300;
    for (std::size_t i = 0; i < count; ++i) c.needles.push_back(random_needle(rng, seed, alphabet, longest));
    c.data = random_data(rng, c.needles, alphabet, rng() % (data_size + 1), block);
    c.counting = rng() % 3 == 0;
    switch (rng() % 8) {
    case 0: c.mode.status_only = true; break;
    case 1: c.mode.list_only = true; break;
    default: break;
    }
    c.read_chunk = rng() % 3 == 0 ? 1 + rng() % 50 : SIZE_MAX;
    switch (rng() % 3) {
    case 0: c.area_extra = 0; break;
    case 1: c.area_extra = rng() % (3 * block + 5000); break;
    default: c.area_extra = read_area_size(block) - block;
    }
    c.fail_errno = rng() % 10 == 0 ? 5 : 0;
    return c;
}

TEST(differential, fast_scanner_prints_what_the_plain_one_prints_with_tiny_blocks) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 20000; ++round) {
        const scan_case c = random_case(rng, 2 + rng() % 80, 600);
        const std::string d = scan_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

TEST(differential, fast_scanner_prints_what_the_plain_one_prints_with_full_blocks) {
    std::mt19937 rng(777);
    for (int round = 0; round < 300; ++round) {
        const scan_case c = random_case(rng, SEARCH_BUF_SIZE, 6 * SEARCH_BUF_SIZE);
        const std::string d = scan_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

TEST(differential, fast_scanner_keeps_blocks_across_read_pieces) {
    // Lines of many lengths, so that the edges of the read pieces and of the
    // blocks fall inside lines and inside occurrences.
    std::string data;
    for (int i = 0; data.size() < 3 * READ_PIECE_SIZE; ++i)
        data += std::string(static_cast<std::size_t>(i % 97), 'x') + "needle" + std::string(i % 13, 'y') + "\n";
    for (const bool counting : {false, true}) {
        scan_case c;
        c.data = data;
        c.needles = {"needle", "xneedley", "e\xe9"};
        c.block = SEARCH_BUF_SIZE;
        c.counting = counting;
        c.area_extra = read_area_size(SEARCH_BUF_SIZE) - SEARCH_BUF_SIZE;
        EXPECT_EQ(scan_difference(c), "");
    }
}

// bm_search's answer for a search from from to end: the match start or -1,
// and the resume position it leaves.
std::pair<std::int64_t, std::int64_t> table_answer(bm_pattern p, const unsigned char* buffer,
                                                   std::int64_t from, std::int64_t end) {
    p.resume_pos = from;
    const bool found = bm_search(p, buffer, end);
    return {found ? p.resume_pos - p.length : -1, p.resume_pos};
}

TEST(differential, fast_search_agrees_with_bm_search) {
    std::vector<pair_scan_fn> scans = {pair_scan_sse2};
    if (__builtin_cpu_supports("avx2")) scans.push_back(pair_scan_avx2);
    std::mt19937 rng(99);
    for (int round = 0; round < 30000; ++round) {
        const std::string& alphabet = ALPHABETS[rng() % ALPHABETS.size()];
        const std::string hay = random_bytes(rng, rng() % 300, alphabet);
        const bool fold = rng() % 2;
        const bm_pattern p = compile_pattern(random_needle(rng, hay, alphabet, 80), fold);
        const auto* buf = reinterpret_cast<const unsigned char*>(hay.data());
        const auto size = static_cast<std::int64_t>(hay.size());
        const std::int64_t end = size == 0 ? -1 : static_cast<std::int64_t>(rng() % size);
        for (std::int64_t from = 0; from <= end + 1;) {
            const auto [want_at, want_resume] = table_answer(p, buf, from, end);
            bm_pattern fast = p;
            fast.resume_pos = from;
            const bool found = fast_search(fast, buf, end);
            ASSERT_EQ(found, want_at >= 0) << "hay '" << hay << "' needle '" << p.text << "' from " << from << " end " << end;
            ASSERT_EQ(fast.resume_pos, want_resume) << "hay '" << hay << "' needle '" << p.text << "' from " << from;
            for (const auto scan : scans) {
                if (end - p.length + 1 < from) continue;
                ASSERT_EQ(find_occurrence(p, buf, from, end - p.length + 1, scan), want_at)
                    << "hay '" << hay << "' needle '" << p.text << "' from " << from << " end " << end;
            }
            from = want_at >= 0 ? want_at + 1 : end + 2;
        }
    }
}

TEST(differential, nibble_filter_agrees_with_a_look_up_per_window) {
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "no AVX2";
    }
    std::mt19937 rng(5);
    const std::string alphabet = "abcAB\x80\xffxyz";
    for (int round = 0; round < 20000; ++round) {
        nibble_tables tables;
        tables.width = 1 + static_cast<int>(rng() % NIBBLE_MAX_WIDTH);
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < tables.width; ++i)
                tables.allow(i, static_cast<unsigned char>(alphabet[rng() % 6]), static_cast<int>(rng() % NIBBLE_BUCKETS));
        const std::string text = random_bytes(rng, rng() % 200, alphabet);
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        const auto size = static_cast<std::int64_t>(text.size());
        const std::int64_t from = static_cast<std::int64_t>(rng() % (text.size() + 1));
        const std::int64_t last = size - tables.width;
        const unsigned wanted = rng() % 4 == 0 ? 0xff : static_cast<unsigned>(rng() % 256);
        std::int64_t want = -1;
        unsigned want_buckets = 0;
        for (std::int64_t s = from; s <= last && want < 0; ++s) {
            unsigned passed = wanted;
            for (int i = 0; i < tables.width; ++i)
                passed &= tables.low[i][b[s + i] & 15] & tables.high[i][b[s + i] >> 4];
            if (passed != 0) {
                want = s;
                want_buckets = passed;
            }
        }
        nibble_candidates found;
        next_candidates_avx2(tables, b, from, last, wanted, found);
        const std::int64_t got = found.bits == 0 ? -1 : found.start + __builtin_ctz(found.bits);
        ASSERT_EQ(got, want) << "round " << round << " width " << tables.width << " from " << from;
        if (got >= 0) {
            EXPECT_EQ(found.buckets[got - found.start], want_buckets) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace zorafind
