#pragma once
// The scanner's window over a source that is read: the bytes are read into
// an area of memory the caller owns, in as large pieces as it holds, or,
// from a live source, one read at a time as they come.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "scan/byte_source.h"
#include "scan/match_sink.h"

namespace zorafind {

// The file as a window of at most block_size bytes sliding over area. Bytes
// ahead of the window are read in as large pieces as area holds; the window
// only moves until fewer than block_size bytes lie ahead of its start, and
// then its bytes move to just before the read position, which is page-aligned
// when area has room for that (reads into memory just past a page boundary
// copy several times slower on some processors).
//
// From a live source a fill reads one read at a time, each of at most what
// the window lacks of block_size bytes, and stops as soon as the window
// holds a newline, so that a line is searched when the read that completes
// it returns, before the scan waits for more. It reads on while no newline
// has come, the window is not full and the input has not ended: a line
// whose start came in an earlier read then lies whole in the window, and
// only a line longer than the window, or the input's end, leaves a window
// with no newline. Before a read that may wait, what sink holds of its
// reports is flushed.
class block_reader {
public:
    block_reader(byte_source& source, std::size_t block_size, std::span<unsigned char> area, match_sink& sink);

    // Whether fill() moves the window's bytes.
    bool will_move() const { return filled_ - window_ < block_ && !ended_; }
    // Makes the window hold as much of the next block_size bytes as the file
    // has, reading as needed (from a live source: up to the read that brings
    // a newline); returns how many it holds.
    std::int64_t fill() {
        if (will_move()) refill();
        return std::min(block_, filled_ - window_);
    }
    unsigned char* window() const { return area_ + window_; }
    // Drops the window's first count bytes.
    void drop(std::int64_t count) { window_ += count; }
    int error() const { return error_; }

private:
    std::int64_t aligned_read_position() const;
    void refill();
    void read_to_a_newline();
    void read_once(std::int64_t max);

    byte_source& source_;
    match_sink& sink_;
    const bool live_;
    unsigned char* const area_;
    const std::int64_t size_;
    const std::int64_t block_;
    const std::int64_t read_at_;
    std::int64_t window_ = 0;
    std::int64_t filled_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace zorafind
