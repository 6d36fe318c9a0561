#include "scan/read_ahead.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zorafind {
namespace {

constexpr std::size_t PAGE = 4096;

constexpr std::size_t round_up_to_page(std::size_t n) { return (n + PAGE - 1) / PAGE * PAGE; }

}  // namespace

// Each piece's data starts on a page boundary (reads into memory just past
// a page boundary copy several times slower on some processors).
read_ahead::read_ahead(byte_source& source, std::size_t headroom, std::size_t piece_size, int readers)
    : source_(source), headroom_(round_up_to_page(headroom)), piece_size_(piece_size),
      stride_(headroom_ + round_up_to_page(piece_size)),
      memory_(new unsigned char[stride_ * PIECES + PAGE]) {
    assert(piece_size > 0);
    const auto address = reinterpret_cast<std::uintptr_t>(memory_.get());
    first_ = memory_.get() + (PAGE - address % PAGE) % PAGE;
    assert(readers >= 1);
    const int count = source_.reads_at_offsets() ? std::min(readers, MAX_READERS) : 1;
    try {
        for (int r = 0; r < count; ++r) readers_[r] = std::thread([this, r, count] { read_pieces(r, count); });
    } catch (...) {
        // Each reader has its own share of the pieces: without all of them
        // there is no reading ahead at all.
        stop_readers();
        throw;
    }
}

read_ahead::~read_ahead() { stop_readers(); }

void read_ahead::stop_readers() {
    stopping_.store(true);
    announce_change();
    for (auto& reader : readers_)
        if (reader.joinable()) reader.join();
}

template <class Ready>
void read_ahead::wait_until(Ready ready, int looks) {
    for (int look = 0; look < looks; ++look) {
        if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, ready);
}

// Taking the lock orders the change before any wait that has not seen it.
void read_ahead::announce_change() {
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

unsigned char* read_ahead::data_of(std::int64_t index) const {
    return first_ + static_cast<std::size_t>(index % PIECES) * stride_ + headroom_;
}

void read_ahead::read_piece(piece& p, std::int64_t index) {
    const auto size = static_cast<std::int64_t>(piece_size_);
    const std::int64_t offset = index * size;
    while (p.count < size) {
        const auto room = static_cast<std::size_t>(size - p.count);
        const read_result r = source_.reads_at_offsets()
                                  ? source_.read_at(p.data + p.count, room, offset + p.count)
                                  : source_.read(p.data + p.count, room);
        p.count += r.count;
        p.error = r.error;
        if (r.error != 0 || r.count == 0) {
            p.last = true;
            return;
        }
    }
}

// Piece i goes where piece i - PIECES was, once that is neither waiting to
// be taken nor the one in use.
void read_ahead::read_pieces(std::int64_t first, std::int64_t step) {
    for (std::int64_t index = first;; index += step) {
        // A reader that is ahead sleeps at once: the search is then the slower.
        wait_until([&] { return stopping_.load() || index < pieces_taken_.load() - 1 + PIECES; }, 0);
        if (stopping_.load() || index > last_index_.load()) return;
        piece got{data_of(index), 0, false, 0};
        read_piece(got, index);
        if (got.last) {
            std::int64_t last = last_index_.load();
            while (index < last && !last_index_.compare_exchange_weak(last, index)) {
            }
        }
        read_[index % PIECES] = got;
        holds_[index % PIECES].store(index + 1, std::memory_order_release);
        announce_change();
        if (got.last) return;
    }
}

read_ahead::piece read_ahead::next(const unsigned char* keep, std::size_t keep_count) {
    assert(keep_count <= headroom_);
    const std::int64_t index = pieces_taken_.load();
    assert(index <= last_index_.load());
    std::atomic<std::int64_t>& holds = holds_[index % PIECES];
    wait_until([&] { return holds.load(std::memory_order_acquire) == index + 1; }, 4000);
    const piece p = read_[index % PIECES];
    // The piece's headroom is the consumer's own: no reader writes it.
    if (keep_count > 0) std::memmove(p.data - keep_count, keep, keep_count);
    pieces_taken_.store(index + 1);
    announce_change();
    return p;
}

}  // namespace zorafind
