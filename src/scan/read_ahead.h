#pragma once
// Reads a byte source on threads of its own, a few pieces ahead of the
// scanner, so that copying a large file's bytes and searching them overlap:
// a source that reads at offsets on up to three threads at once (copying
// from the page cache goes about as many times faster), any other on one.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <memory>
#include <mutex>
#include <thread>

#include "scan/byte_source.h"

namespace zorafind {

class read_ahead {
public:
    // Pieces of piece_size bytes, each right after headroom bytes of its
    // own that the consumer fills with the bytes it keeps from the piece
    // before. Each piece is filled whole, as many reads as that takes,
    // unless the data ends or a read fails first. Starts reading at once, on
    // readers threads (at least 1, at most MAX_READERS; 1 for a source that
    // does not read at offsets); source is read only by them, until
    // destruction. Throws std::bad_alloc, or std::system_error when a thread
    // cannot start.
    read_ahead(byte_source& source, std::size_t headroom, std::size_t piece_size, int readers);
    // Stops reading ahead, after the reads in progress.
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    struct piece {
        unsigned char* data;  // the bytes read; the kept bytes lie just before
        std::int64_t count;   // bytes read, piece_size unless last
        bool last;            // the data ended, or a read failed, in this piece
        int error;            // errno of the failed read, or 0
    };

    // The next piece in the order of the data, once it is read, with the
    // keep bytes (at most headroom; they may lie in the piece handed out
    // before, which this gives back to be read into again) copied right in
    // front of its data. Not to be called again after a last piece.
    piece next(const unsigned char* keep, std::size_t keep_count);

    static constexpr int MAX_READERS = 3;

private:
    // Two per reader: each reads one while the scanner takes the other.
    static constexpr std::int64_t PIECES = 2 * MAX_READERS;

    // Reads pieces first, first + step, first + 2 step, ...
    void read_pieces(std::int64_t first, std::int64_t step);
    void stop_readers();
    void read_piece(piece& p, std::int64_t index);
    unsigned char* data_of(std::int64_t index) const;

    byte_source& source_;
    const std::size_t headroom_;
    const std::size_t piece_size_;
    const std::size_t stride_;
    std::unique_ptr<unsigned char[]> memory_;
    unsigned char* first_ = nullptr;  // the first piece's headroom, page-aligned

    // Waits until ready() holds: looks again so many times (the search waits
    // some ten microseconds for a piece), then asleep until a change is
    // announced.
    template <class Ready>
    void wait_until(Ready ready, int looks);
    void announce_change();

    std::mutex mutex_;
    std::condition_variable changed_;
    piece read_[PIECES]{};
    // Per place: 1 + the index of the piece read into it, or 0. Stored
    // (release) once the piece's bytes and read_ entry are written.
    std::atomic<std::int64_t> holds_[PIECES]{};
    std::atomic<std::int64_t> pieces_taken_{0};  // pieces handed out; the last one is in use
    // No piece past this one is needed: it was the last.
    std::atomic<std::int64_t> last_index_{INT64_MAX};
    std::atomic<bool> stopping_{false};
    std::thread readers_[MAX_READERS];
};

}  // namespace zorafind
