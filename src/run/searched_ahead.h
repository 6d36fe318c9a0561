#pragma once
// Files searched before their turn. While a directory is still being read,
// its files can only be taken in the order the listing gives them, not yet
// in the order they are searched in (by name); workers with nothing else to
// do search them then and keep what each file printed until its turn comes.
//
// A file is searched once: ahead of its turn, or in its turn when nobody
// began it ahead. What waits is bounded per worker: a worker that holds its
// budget begins no file ahead, and gives up a file whose events would pass
// it (the file is then searched again in its turn, as if never begun). A
// search ahead never waits for anything, so a file's turn waits for it at
// most as long as one search takes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/reporter.h"
#include "platform/files.h"
#include "run/ordered_results.h"

namespace zorafind {

// What one file's search adds to the run's own counts.
struct file_tally {
    run_counters counters;
    bool found = false;    // the file holds the string
    bool skipped = false;  // the file could not be searched whole
};

// A listed file and what was made of it ahead of its turn. Its directory
// is kept once for all the files of a listing, its name among the names of
// all of them.
class listed_file {
public:
    platform::found_file file() const { return platform::found_file_in(*directory_, listed_name_); }

private:
    friend class searched_ahead;
    enum state : int { UNTAKEN, SEARCHING, DONE, GIVEN_UP, IN_TURN };

    const std::string* directory_ = nullptr;
    std::string_view listed_name_;
    std::atomic<int> state_{UNTAKEN};
    std::uint32_t worker_ = 0;  // which searched it ahead
    std::string events_;        // as append_event encodes them
    file_tally tally_;
};

// The events of one search ahead, up to a limit: past it they are dropped
// and the search is over the limit.
class limited_events : public event_sink {
public:
    explicit limited_events(std::size_t limit) : limit_(limit) {}

    void add(std::uint8_t kind, std::string_view bytes) override;
    bool over_limit() const { return over_limit_; }
    // The search could not end: as over the limit.
    void give_up() {
        over_limit_ = true;
        events_ = {};
    }
    std::string take() { return std::move(events_); }

private:
    const std::size_t limit_;
    std::string events_;
    bool over_limit_ = false;
};

class searched_ahead {
public:
    // Each listed file searched ahead and not yet taken costs its events'
    // size plus this.
    static constexpr std::size_t FILE_COST = ordered_results::PIECE_COST;

    // For workers 0 .. workers - 1, each holding up to budget bytes.
    searched_ahead(std::size_t workers, std::size_t budget);

    // The next file of a listing, as it is found; it stays where it is while
    // more are added. Only the thread that adds files may call add.
    listed_file& add(std::string_view directory, std::string_view listed_name);

    // On worker: whether it is to search file ahead now (nobody began it,
    // and the worker holds less than its budget). Then the limit for the
    // file's events is room(worker) and the search ends with finish.
    bool begin(listed_file& file, std::size_t worker);
    std::size_t room(std::size_t worker) const;
    // Keeps what the search made of the file, or, when its events went over
    // the limit, gives the file up to be searched in its turn.
    void finish(listed_file& file, limited_events& events, const file_tally& tally);

    // In file's turn: takes what its search ahead made (true; waiting while
    // the search goes on), or, when there is nothing to take, makes the
    // file the caller's to search (false).
    bool take(listed_file& file, std::string& events, file_tally& tally);

private:
    // Files and names are kept in blocks that never move, so that few
    // allocations serve many files; the blocks of files grow from the first,
    // small for a run of one file, to the largest.
    static constexpr std::size_t FIRST_FILE_BLOCK = 16;
    static constexpr std::size_t LARGEST_FILE_BLOCK = 1024;
    static constexpr std::size_t NAME_BLOCK = 64 * 1024;
    std::string_view keep_name(std::string_view name);

    const std::size_t budget_;
    std::deque<std::string> directories_;
    std::vector<std::unique_ptr<listed_file[]>> file_blocks_;
    std::size_t last_block_size_ = 0;
    std::size_t files_in_last_block_ = 0;
    std::vector<std::unique_ptr<char[]>> name_blocks_;
    char* name_next_ = nullptr;  // in the last name block
    std::size_t name_room_ = 0;  // bytes left there
    std::vector<std::atomic<std::size_t>> held_;  // per worker
};

}  // namespace zorafind
