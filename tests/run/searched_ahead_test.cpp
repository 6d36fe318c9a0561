// Files searched ahead of their turn: each file is searched once, ahead or
// in its turn; what a search ahead made is taken whole in the file's turn;
// a worker holds at most its budget, and a search whose events pass the
// limit is given up to its turn; a turn waits for a search ahead that is
// still going on.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "run/searched_ahead.h"

namespace zorafind {
namespace {

std::string encoded(std::uint8_t kind, std::string_view bytes) {
    std::string events;
    append_event(events, kind, bytes);
    return events;
}

file_tally tally_of(std::int64_t matches) {
    file_tally tally;
    tally.counters.match_count = matches;
    tally.found = matches > 0;
    return tally;
}

// Searches file ahead on worker, recording one event of bytes.
bool search_ahead(searched_ahead& ahead, listed_file& file, std::size_t worker, const std::string& bytes,
                  std::int64_t matches) {
    if (!ahead.begin(file, worker)) return false;
    limited_events events(ahead.room(worker));
    events.add(3, bytes);
    ahead.finish(file, events, tally_of(matches));
    return true;
}

TEST(searched_ahead, a_file_searched_ahead_is_taken_whole_in_its_turn) {
    searched_ahead ahead(2, 4096);
    listed_file& file = ahead.add("d/", "a.txt");
    EXPECT_EQ(file.file().path, "d/a.txt");
    ASSERT_TRUE(search_ahead(ahead, file, 1, "line\n", 2));
    std::string events;
    file_tally tally;
    ASSERT_TRUE(ahead.take(file, events, tally));
    EXPECT_EQ(events, encoded(3, "line\n"));
    EXPECT_EQ(tally.counters.match_count, 2);
    EXPECT_TRUE(tally.found);
}

TEST(searched_ahead, a_file_is_searched_once) {
    searched_ahead ahead(1, 4096);
    listed_file& in_turn = ahead.add("", "a");
    std::string events;
    file_tally tally;
    EXPECT_FALSE(ahead.take(in_turn, events, tally)) << "nobody began it: the turn searches it";
    EXPECT_FALSE(ahead.begin(in_turn, 0)) << "taken in its turn, it is not searched ahead";

    listed_file& twice = ahead.add("", "b");
    ASSERT_TRUE(ahead.begin(twice, 0));
    EXPECT_FALSE(ahead.begin(twice, 0));
}

// The limit is the worker's room under its budget; past it the events are
// dropped and the file is searched again in its turn.
TEST(searched_ahead, events_past_the_room_give_the_file_up) {
    const std::size_t budget = 1000;
    searched_ahead ahead(1, budget);
    EXPECT_EQ(ahead.room(0), budget - searched_ahead::FILE_COST);
    listed_file& big = ahead.add("", "big");
    ASSERT_TRUE(search_ahead(ahead, big, 0, std::string(budget, 'x'), 1));
    std::string events;
    file_tally tally;
    EXPECT_FALSE(ahead.take(big, events, tally));
    EXPECT_EQ(events, "");
    EXPECT_EQ(ahead.room(0), budget - searched_ahead::FILE_COST) << "a file given up holds nothing";
}

TEST(limited_events, keeps_events_up_to_the_limit) {
    limited_events events(encoded_size(3) + encoded_size(0));
    events.add(1, "abc");
    events.add(2, "");
    EXPECT_FALSE(events.over_limit());
    EXPECT_EQ(events.take(), encoded(1, "abc") + encoded(2, ""));

    limited_events over(encoded_size(3));
    over.add(1, "abc");
    over.add(2, "");
    over.add(1, "abc");
    EXPECT_TRUE(over.over_limit());
    EXPECT_EQ(over.take(), "");
}

// A worker that holds its budget begins no file ahead until one of its
// files is taken; another worker still may.
TEST(searched_ahead, a_worker_at_its_budget_begins_nothing) {
    const std::size_t budget = 3 * (searched_ahead::FILE_COST + encoded_size(10));
    searched_ahead ahead(2, budget);
    std::vector<listed_file*> kept;
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::string("f").append(std::to_string(i));
        kept.push_back(&ahead.add("", name));
        ASSERT_TRUE(search_ahead(ahead, *kept.back(), 0, std::string(10, 'x'), 0)) << i;
    }
    EXPECT_EQ(ahead.room(0), 0u);
    listed_file& next = ahead.add("", "next");
    EXPECT_FALSE(ahead.begin(next, 0));
    std::string events;
    file_tally tally;
    ASSERT_TRUE(ahead.take(*kept[0], events, tally));
    EXPECT_TRUE(search_ahead(ahead, next, 0, "", 0));
    listed_file& other = ahead.add("", "other");
    EXPECT_TRUE(search_ahead(ahead, other, 1, "", 0));
}

// A file's turn waits for its search ahead to end, then takes what it made.
TEST(searched_ahead, a_turn_waits_for_the_search_ahead) {
    searched_ahead ahead(1, 4096);
    listed_file& file = ahead.add("", "slow");
    ASSERT_TRUE(ahead.begin(file, 0));
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        limited_events events(ahead.room(0));
        events.add(1, "late");
        ahead.finish(file, events, tally_of(1));
    });
    std::string events;
    file_tally tally;
    EXPECT_TRUE(ahead.take(file, events, tally));
    EXPECT_EQ(events, encoded(1, "late"));
    worker.join();
}

}  // namespace
}  // namespace zorafind
