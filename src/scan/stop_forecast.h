#pragma once
// Where failed searches leave their patterns' lines at the ends of the
// blocks that a scan of a mapped file with exact stops is about to search,
// worked out ahead on a thread of its own, so that the scan (on one thread)
// follows the walks back only where the forecast did not foresee its block.
//
// The forecast walks the blocks as the scan would if, in every block, each
// pattern's search failed once from far below: each block ends at its last
// newline, and the next starts where carry_start puts it. That is the
// scan's own chain of blocks but where a block's matches or a search made
// again change where it keeps from, or a line is not forecast (about 3
// blocks in 1000 with five words over C headers); the scan then tells the
// forecast where it went on (moved_to) and the forecast starts again from
// there. What is forecast for a block is worked out from its bytes alone,
// and the scan takes it only where it holds for the pattern's own search
// (take_stop_line).
//
// Speculators on threads of their own may help: from where the forecast
// is, each guesses where the chain of blocks is some blocks on (the k-th
// k times GUESSED_HOPS; each block's next start taken to
// be the start of the line that holds the byte a median pattern's length
// before its last newline: right for about 97 blocks in 100 of C headers,
// with five words or twenty), and forecasts the blocks from there. Where
// the forecast's own chain comes to a start of the speculator's chain,
// what was forecast from it is the forecast's from there (each block's
// forecast depends on its start alone): the forecast takes those blocks
// and goes on after them.
//
// Thread safety: raise_to_stop_line, moved_to and lines_taken are called
// by one thread, the scan's; the forecast's thread writes only blocks that
// thread has not been handed yet, and reads the mapped bytes; a
// speculator writes the blocks of the question it was asked last, and the
// forecast reads only blocks the speculator told made for its last one.
// A speculator's std::thread is written by what starts it (the
// constructor the first one's, each speculator's thread the next two) and
// read only once that is joined.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "pattern/bm_walk.h"
#include "pattern/pattern_set.h"
#include "scan/byte_source.h"

namespace zorafind {

class stop_forecast {
public:
    // Blocks forecast ahead of the scan at most: about 1.3 MB of 20 KiB
    // blocks, well inside what the occurrence index keeps ready.
    static constexpr std::size_t BLOCKS_AHEAD = 64;
    // Patterns' lines forecast per block at most: carry_start mostly asks
    // for one or two, and for more where a block's last lines are short
    // (with four at most, five words' lines from 1 GB of C headers took
    // 69 ms against 64 ms; with sixteen, 65 ms).
    static constexpr int MOST_LINES = 8;
    // Looks for work the forecast's thread makes, yielding between them,
    // before it waits to be woken.
    static constexpr int SPINS_BEFORE_WAIT = 2000;
    // Blocks the scan gives back at once.
    static constexpr std::uint64_t HAND_BACK_STEP = 8;
    // The largest block forecast; with larger ones nothing is.
    static constexpr std::int64_t MOST_BLOCK_SIZE = 0xffff;
    // How many blocks on the first speculator guesses where the chain
    // goes (the k-th k times as many), and how many each forecasts from
    // there at most; and the most speculators (five words' lines of 1 GB
    // of C headers on 15 processors: 44.1 ms with two, 41.3 ms with six,
    // 41.4 ms with eight, 48.0 ms with ten).
    static constexpr int GUESSED_HOPS = 8;
    static constexpr std::size_t SPECULATED_BLOCKS = 64;
    static constexpr int MOST_SPECULATORS = 6;
    // Blocks in a row the scan asks about and finds not foreseen, before
    // the forecast starts again from the scan's.
    static constexpr int MISSED_BEFORE_RESTART = 4;

    // Starts the forecast's thread from the start of bytes (which must
    // outlive the forecast), for blocks of block_size bytes, with up to
    // speculators speculators (MOST_SPECULATORS at most); each thread calls
    // thread_started first.
    // Without a thread (or with blocks larger than MOST_BLOCK_SIZE) nothing
    // is forecast.
    stop_forecast(const pattern_set& patterns, mapped_bytes& bytes, std::int64_t block_size, int speculators,
                  std::function<void()> thread_started);
    // Stops the threads, after the block each is forecasting.
    ~stop_forecast();
    stop_forecast(const stop_forecast&) = delete;
    stop_forecast& operator=(const stop_forecast&) = delete;

    // raise_to_stop_line(pattern, buffer, newline) from the forecast of the
    // block the scan searches now, which starts at file offset base and
    // holds its last newline at buffer position newline: true where the
    // forecast foresaw that block and holds for pattern (in slot), which is
    // then left exactly as raise_to_stop_line leaves it; else false,
    // nothing changed.
    bool raise_to_stop_line(bm_pattern& pattern, std::size_t slot, const unsigned char* buffer, std::int64_t base,
                            std::int64_t newline);
    // The scan's next block starts at file offset start.
    void moved_to(std::int64_t start);

    // Lines the scan took from the forecast so far; called by its thread.
    std::int64_t lines_taken() const { return taken_lines_; }
    // Blocks forecast so far; called by any thread.
    std::uint64_t blocks_forecast() const { return produced_.load(std::memory_order_acquire); }

private:
    // What is forecast of one block, in positions from its start.
    struct block_lines {
        std::uint16_t end = 0;         // the last newline
        std::uint16_t next_start = 0;  // where the next block starts, or 0: not foreseen
        // The patterns whose lines are forecast (with REPEATS_ALIKE where
        // the line holds for the search made again), NO_SLOT past the last.
        std::array<std::uint8_t, MOST_LINES> slot{};
        std::array<std::uint16_t, MOST_LINES> mark{};
        std::array<std::uint16_t, MOST_LINES> agreed_at{};
    };
    static constexpr std::uint8_t NO_SLOT = 0xff;
    static constexpr std::uint8_t REPEATS_ALIKE = 0x80;

    // One cache line, the scan's one look at a block.
    struct alignas(64) block {
        std::uint64_t epoch = 0;
        std::int64_t start = -1;  // file offset
        // The index among the blocks produced, plus 1, of what the block
        // holds now, cut to 32 bits (a block left over is 64 behind):
        // stored last, with release; 0 before the first.
        std::atomic<std::uint32_t> made{0};
        block_lines lines;
    };
    static_assert(sizeof(block) == 64);

    // The speculator's question, where to guess from and how many blocks
    // on (asked: a new number, from and hops stored before it), and its
    // answer, for the question numbered answered: the start it came to
    // (head, -1 where it could not) and the blocks forecast from there.
    // head and made are stored before answered; it writes blocks[k] before
    // it raises made past k.
    struct speculation {
        std::atomic<std::int64_t> from{-1};
        std::atomic<int> hops{0};
        std::atomic<std::uint64_t> asked{0};
        std::atomic<std::uint64_t> wakes{0};
        std::atomic<bool> sleeping{false};
        alignas(64) std::atomic<std::uint64_t> answered{0};
        std::atomic<std::int64_t> head{-1};
        // Raised as each block is made: on a cache line of its own, so that
        // a look at the answer does not wait for the block made last.
        alignas(64) std::atomic<std::size_t> made{0};
        std::array<block_lines, SPECULATED_BLOCKS> blocks;
        std::thread thread;
    };

    void run();
    // Starts the k-th speculator's thread of the tree (thread_tree.h),
    // unless the forecast stops.
    void start_speculator(std::size_t k);
    void speculate(speculation& spec);
    std::int64_t guessed_next_start(std::int64_t start, std::int64_t end) const;
    std::int64_t block_end(std::int64_t start) const;
    void forecast_block(std::vector<bm_pattern>& model, std::int64_t start, std::int64_t end,
                        block_lines& out) const;
    void fetch_tail(std::int64_t start) const;
    const block* ready(std::uint64_t index) const;
    const block* block_at(std::int64_t base);
    void fetch_ahead() const;
    void hand_back();
    void restart_at(std::int64_t start);
    void wake();

    const pattern_set& patterns_;
    mapped_bytes& bytes_;
    const std::int64_t block_size_;
    const std::function<void()> thread_started_;
    // How far before a block's last newline the speculator takes its
    // stops' line to lie: the median length of the patterns.
    std::int64_t guess_back_ = 1;

    // A single-producer ring: the forecast's thread writes block k, then
    // marks it made; the scan reads the blocks marked and gives them back
    // through consumed_, HAND_BACK_STEP at a time. Each side's count is its
    // own, on a cache line of its own: the other side's looks at it would
    // otherwise wait on every block.
    std::array<block, BLOCKS_AHEAD> ring_;
    alignas(64) std::atomic<std::uint64_t> produced_{0};
    alignas(64) std::atomic<std::uint64_t> consumed_{0};
    // Where the forecast starts again: written by the scan, then epoch_
    // raised; blocks of an older epoch are passed over.
    alignas(64) std::atomic<std::int64_t> restart_from_{0};
    std::atomic<std::uint64_t> epoch_{0};
    // Raised at a change the forecast's thread waits for, while it says it
    // is sleeping.
    std::atomic<std::uint64_t> wakes_{0};
    std::atomic<bool> sleeping_{false};
    // The epoch in which the forecast's thread last could not go on
    // without a restart.
    std::atomic<std::uint64_t> lost_in_{~std::uint64_t{0}};
    std::atomic<bool> stopping_{false};

    // The scan thread's own.
    alignas(64) std::uint64_t scan_epoch_ = 0;
    std::uint64_t taken_ = 0;          // blocks read off the ring
    std::uint64_t handed_back_ = 0;    // of those, the ones consumed_ tells
    const block* current_ = nullptr;   // the block at the scan's base, if foreseen
    std::int64_t current_base_ = -1;   // the base current_ was looked up for
    bool diverged_ = false;            // the forecast went past the scan's block
    int missed_in_a_row_ = 0;          // blocks asked about and not foreseen, in a row
    std::int64_t taken_lines_ = 0;

    std::vector<std::unique_ptr<speculation>> speculators_;
    std::thread thread_;
};

}  // namespace zorafind
