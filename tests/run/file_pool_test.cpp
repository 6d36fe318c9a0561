// The worker pool and its ordered hand-back: every item's events come back
// in item order and whole, whatever the threads, the budget and the order in
// which items are added and replayed; what waits stays within the budgets.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run/file_pool.h"

namespace zorafind {
namespace {

struct event {
    std::uint8_t kind;
    std::string bytes;
    bool operator==(const event&) const = default;
};

// What item number n records: a few events of sizes from empty to several
// pieces, the same for every call with n and seed.
std::vector<event> events_of(std::size_t n, unsigned seed, std::size_t max_events, std::size_t max_size) {
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(n));
    std::vector<event> events(rng() % (max_events + 1));
    for (auto& e : events) {
        e.kind = static_cast<std::uint8_t>(rng() % 256);
        const std::size_t size = rng() % 8 == 0 ? rng() % (max_size + 1) : rng() % 100;
        e.bytes.assign(size, static_cast<char>('a' + n % 26));
        if (size > 0) e.bytes[size - 1] = static_cast<char>(rng() % 256);
    }
    return events;
}

struct pool_case {
    const char* name;
    std::size_t threads;
    std::size_t items;
    std::size_t batch;  // items added at a time, replaying what was added between batches
    std::size_t budget;
    std::size_t max_events;
    std::size_t max_size;
};

const pool_case POOL_CASES[] = {
    {"one thread", 1, 200, 200, file_pool<std::size_t>::BUDGET, 20, 5000},
    {"many threads, one batch", 8, 2000, 2000, file_pool<std::size_t>::BUDGET, 20, 5000},
    {"many threads, small batches", 8, 2000, 7, file_pool<std::size_t>::BUDGET, 20, 5000},
    {"tiny budget, items larger than it", 8, 300, 50, 1024, 30, 300 * 1024},
    {"more threads than items", 16, 3, 1, 4096, 5, 100},
    {"items without output", 4, 5000, 1000, 256, 0, 0},
};

void PrintTo(const pool_case& c, std::ostream* os) { *os << c.name; }

class pool_test : public testing::TestWithParam<pool_case> {};

// Each case's items searched by the pool, replayed in order by this thread
// while the batches are still being added.
TEST_P(pool_test, replays_every_item_in_order_and_whole) {
    const pool_case& c = GetParam();
    const unsigned seed = 12345;
    std::vector<std::size_t> started_by(c.items, SIZE_MAX);
    file_pool<std::size_t> pool(
        c.threads,
        [&](std::size_t worker, const std::size_t& item, result_writer& writer) {
            started_by[item] = worker;
            for (const event& e : events_of(item, seed, c.max_events, c.max_size)) writer.add(e.kind, e.bytes);
        },
        c.budget);
    std::vector<event> got;
    const auto record = [&](std::uint8_t kind, std::string_view bytes) { got.push_back({kind, std::string(bytes)}); };
    std::size_t added = 0;
    std::size_t replayed = 0;
    while (added < c.items) {
        const std::size_t n = std::min(c.batch, c.items - added);
        std::vector<std::size_t> batch(n);
        for (std::size_t i = 0; i < n; ++i) batch[i] = added + i;
        pool.add(std::move(batch));
        added += n;
        replayed += pool.replay_some(record, false);
    }
    pool.close();
    while (replayed < c.items) replayed += pool.replay_some(record, true);
    EXPECT_EQ(replayed, c.items) << c.name;

    std::vector<event> expected;
    for (std::size_t i = 0; i < c.items; ++i) {
        const auto events = events_of(i, seed, c.max_events, c.max_size);
        expected.insert(expected.end(), events.begin(), events.end());
    }
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << c.name << ", event " << i;
    for (std::size_t i = 0; i < c.items; ++i) EXPECT_LT(started_by[i], c.threads) << c.name << ", item " << i;

    // A worker waits once its untaken pieces pass the budget, so it holds at
    // most the budget and one more hand-over, of at most two pieces' worth:
    // PIECE_SIZE bytes kept, and a piece filled by one event.
    const std::size_t largest_piece = result_writer::PIECE_SIZE + c.max_size + 5 + ordered_results::PIECE_COST;
    EXPECT_LE(pool.peak_held(), c.threads * (c.budget + 2 * largest_piece)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(cases, pool_test, testing::ValuesIn(POOL_CASES),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                             return name;
                         });

// An item at the head is replayed while it is being searched: its output may
// be many times the budget, and the worker making it waits only until the
// replay catches up.
TEST(pool, streams_the_head_item_past_the_budget) {
    const std::size_t piece = 1000;
    const std::size_t pieces = 2000;
    file_pool<int> pool(
        2,
        [&](std::size_t, const int&, result_writer& writer) {
            for (std::size_t i = 0; i < pieces; ++i) writer.add(1, std::string(piece, 'x'));
        },
        4096);
    pool.add({0, 1});
    pool.close();
    std::size_t bytes = 0;
    std::size_t replayed = 0;
    while (replayed < 2) replayed += pool.replay_some([&](std::uint8_t, std::string_view b) { bytes += b.size(); }, true);
    EXPECT_EQ(bytes, 2 * piece * pieces);
    EXPECT_LE(pool.peak_held(), 2 * (4096 + 2 * (result_writer::PIECE_SIZE + piece + 5 + ordered_results::PIECE_COST)));
}

// Work ahead runs on workers that have no item to take, each piece once,
// and the items still come back whole and in order; the workers end only
// once no work is left, so all of it was done.
TEST(pool, does_work_ahead_once_besides_the_items) {
    constexpr std::size_t AHEAD = 3000;
    constexpr std::size_t ITEMS = 500;
    std::vector<std::atomic<int>> done(AHEAD);
    std::string got;
    {
        file_pool<std::size_t> pool(
            6, [](std::size_t, const std::size_t& item, result_writer& writer) { writer.add(1, std::to_string(item)); },
            [&](std::size_t, const std::size_t& work) { ++done[work]; });
        std::vector<std::size_t> work(AHEAD);
        for (std::size_t i = 0; i < AHEAD; ++i) work[i] = i;
        pool.add_ahead(work);
        std::vector<std::size_t> items(ITEMS);
        for (std::size_t i = 0; i < ITEMS; ++i) items[i] = i;
        pool.add(items);
        pool.close();
        std::size_t replayed = 0;
        const auto record = [&](std::uint8_t, std::string_view bytes) { got += std::string(bytes) + ","; };
        while (replayed < ITEMS) replayed += pool.replay_some(record, true);
    }
    std::string expected;
    for (std::size_t i = 0; i < ITEMS; ++i) expected += std::to_string(i) + ",";
    EXPECT_EQ(got, expected);
    for (std::size_t i = 0; i < AHEAD; ++i) ASSERT_EQ(done[i].load(), 1) << "work " << i;
}

// Work dropped before a worker took it is never done; none is done twice.
// The work holds each worker at its first piece until the rest is dropped,
// so that most of it is still untaken then.
TEST(pool, dropped_work_ahead_is_not_done) {
    constexpr std::size_t AHEAD = 20000;
    std::vector<std::atomic<int>> done(AHEAD);
    std::atomic<bool> dropped{false};
    {
        file_pool<std::size_t> pool(
            4, [](std::size_t, const std::size_t&, result_writer&) {},
            [&](std::size_t, const std::size_t& work) {
                while (!dropped) std::this_thread::yield();
                ++done[work];
            });
        std::vector<std::size_t> work(AHEAD);
        for (std::size_t i = 0; i < AHEAD; ++i) work[i] = i;
        pool.add_ahead(work);
        pool.drop_ahead();
        dropped = true;
        pool.close();
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < AHEAD; ++i) {
        ASSERT_LE(done[i].load(), 1) << "work " << i;
        total += static_cast<std::size_t>(done[i].load());
    }
    // At most the runs the workers had taken before the drop.
    EXPECT_LT(total, AHEAD);
}

// Events keep their kinds and bytes, including empty ones and every byte
// value.
TEST(recorded_events, come_back_as_appended) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    const std::vector<event> events = {{0, ""}, {255, all_bytes}, {7, std::string(70000, '\n')}, {3, "x"}};
    std::string piece;
    for (const event& e : events) append_event(piece, e.kind, e.bytes);
    std::vector<event> got;
    for_each_event(piece, [&](std::uint8_t kind, std::string_view bytes) { got.push_back({kind, std::string(bytes)}); });
    EXPECT_EQ(got, events);
}

}  // namespace
}  // namespace zorafind
