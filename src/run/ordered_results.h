#pragma once
// The output of items 0, 1, 2, ... made on several worker threads and taken
// by one consumer thread strictly in item order, as pieces of encoded
// events. Untaken pieces are charged to the worker that made them; a worker
// whose charge passes the budget waits in put until the consumer has taken
// enough, so memory stays bounded however many items there are and however
// much they produce.
//
// Progress needs two things of the callers: every item from 0 on is begun
// only after all earlier items were begun (workers take items in order), and
// each item's pieces come from one worker, the last one marked. Then the
// item at the head is always being made or done, its worker holds nothing
// older, and taking its pieces frees that worker.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorafind {

// Appends an event (a kind and its bytes) to a piece.
void append_event(std::string& piece, std::uint8_t kind, std::string_view bytes);

// Appends more to the bytes of the event that starts at at, the last one
// appended to piece.
void extend_last_event(std::string& piece, std::size_t at, std::string_view more);

// The bytes append_event adds for an event of size bytes.
constexpr std::size_t encoded_size(std::size_t size) { return 5 + size; }

// Where one item's events are recorded.
class event_sink {
public:
    virtual ~event_sink() = default;
    virtual void add(std::uint8_t kind, std::string_view bytes) = 0;
};

// Calls visit(kind, bytes) for each event of piece, in the order appended.
template <class Visit>
void for_each_event(std::string_view piece, Visit&& visit);

// A piece of one item's output; last ends the item.
struct result_piece {
    std::size_t item = 0;
    std::string bytes;
    bool last = false;
};

class ordered_results {
public:
    // Each untaken piece costs its size plus this, so that finished items
    // without output also count against the budget.
    static constexpr std::size_t PIECE_COST = 64;

    ordered_results(std::size_t workers, std::size_t budget)
        : budget_(budget), held_(workers, 0) {}

    // Adds worker's pieces, in their order, to their items (which must not
    // have ended), and empties pieces. Returns once the worker's untaken
    // pieces cost at most the budget, waiting for the consumer if needed.
    void put(std::size_t worker, std::vector<result_piece>& pieces);

    // Appends to taken the pieces that are there, in item order, as far as
    // the first that is not; when wait is set, waits until there is one.
    void take(std::vector<result_piece>& taken, bool wait);

    // The most that the untaken pieces of all workers cost at one time.
    std::size_t peak_held() const;

private:
    // An item's untaken pieces are pieces[first..]: a slot that holds none
    // allocates nothing, however many items wait behind the head.
    struct item_slot {
        std::vector<std::string> pieces;
        std::size_t first = 0;
        std::size_t worker = 0;
        bool ended = false;
    };

    static std::size_t cost(const std::string& piece) { return piece.size() + PIECE_COST; }
    bool next_ready() const { return !slots_.empty() && slots_.front().first < slots_.front().pieces.size(); }
    void add(std::size_t worker, result_piece& piece);

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable piece_ready_;
    std::condition_variable pieces_taken_;
    std::deque<item_slot> slots_;  // items head_, head_ + 1, ...
    std::size_t head_ = 0;
    std::vector<std::size_t> held_;  // untaken cost per worker
    std::size_t held_total_ = 0;
    std::size_t peak_held_ = 0;
    bool consumer_waiting_ = false;
    std::size_t workers_waiting_ = 0;
};

template <class Visit>
void for_each_event(std::string_view piece, Visit&& visit) {
    std::size_t at = 0;
    while (at < piece.size()) {
        const auto kind = static_cast<std::uint8_t>(piece[at]);
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size |= static_cast<std::uint32_t>(static_cast<unsigned char>(piece[at + 1 + i])) << (8 * i);
        visit(kind, piece.substr(at + 5, size));
        at += encoded_size(size);
    }
}

}  // namespace zorafind
