#pragma once
// The scanner's window over a source mapped into memory: no byte is read
// or copied; threads of its own set up the pages a little ahead of the
// window (page faults on the scanner's thread cost more than its search of
// the bytes), and the pages well behind it are given back, so that the
// mapping's resident pages stay within MAP_AHEAD bytes ahead of the window
// and a few times MAP_BEHIND behind it, whatever the size.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <memory>
#include <vector>

#include "scan/byte_source.h"
#include "scan/match_sink.h"

namespace zorafind {

// The pages are set up in pieces of MAP_PIECE bytes, at most MAP_AHEAD
// bytes past the piece the window is in, and given back MAP_BEHIND bytes at
// a time once the window is that far past them.
constexpr std::int64_t MAP_PIECE = 2 * 1024 * 1024;
constexpr std::int64_t MAP_AHEAD = 16 * 1024 * 1024;
constexpr std::int64_t MAP_BEHIND = 8 * 1024 * 1024;

class map_reader {
public:
    // A window of at most block_size bytes over bytes, from its first byte;
    // up to helpers threads set up pages ahead (fewer when no more can
    // start, none when helpers is 0: the window's own thread then does).
    map_reader(mapped_bytes& bytes, std::size_t block_size, int helpers);
    // Stops the helpers, after the piece each is setting up.
    ~map_reader();
    map_reader(const map_reader&) = delete;
    map_reader& operator=(const map_reader&) = delete;

    // The window's bytes never move.
    bool will_move() const { return false; }
    // Makes the window hold as much of the next block_size bytes as there
    // are; returns how many it holds. Once some bytes are found gone, the
    // data ends where they begin, or at its size now when that is sooner,
    // even within the bytes the window kept (the bytes shown before past
    // that end were zeros).
    std::int64_t fill();
    const unsigned char* window() const { return bytes_.data() + window_; }
    // Drops the window's first count bytes.
    void drop(std::int64_t count) { window_ += count; }
    // The errno of bytes found gone that the data still has (a read error;
    // the window ends before them), or 0: data that shrank ends sooner.
    int error() const { return error_; }

private:
    void prepare_through(std::int64_t want);
    // The data ends at lost, or sooner; error() tells why.
    void end_at_loss(std::int64_t lost);
    // Gives back the pages more than slack bytes behind a window at offset
    // window, MAP_BEHIND bytes at a time; from any thread.
    void release_behind(std::int64_t window, std::int64_t slack);
    // Sets up the pieces it takes, in turn, and gives back pages behind the
    // window.
    void help();

    mapped_bytes& bytes_;
    const std::int64_t block_;
    std::int64_t end_;               // where the data ends: its size, unless bytes were lost
    int error_ = 0;
    std::int64_t window_ = 0;        // offset of the window's first byte
    std::int64_t prepared_to_ = 0;   // the pages before this are set up
    std::atomic<std::int64_t> released_to_{0};  // the pages before this were given back
    // The piece the window has reached; helpers stay within MAP_AHEAD of it.
    std::atomic<std::int64_t> window_piece_{0};
    // k + 1 at k % RING once a helper got piece k ready (or found some of it
    // gone); no helper gets further than RING - 1 pieces past the window's.
    static constexpr std::int64_t RING = MAP_AHEAD / MAP_PIECE + 2;
    std::atomic<std::int64_t> helped_[RING]{};
    std::atomic<std::int64_t> next_piece_{0};  // the next piece a helper takes
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> helpers_;
};

// Hands on to sink the matches of data mapped into memory with their
// lines taken first, so that a sink that waits (on a full output) before
// it copies them still prints the bytes that were there. A line found to
// hold bytes the data no longer has (they read as zeros) is cut where the
// data ends now, and a match in them is passed over, so that no line shows
// a byte that was not the data's; a line rewritten since its match was
// found, which no longer holds it, is passed over too. The buffer the sink
// gets holds that line alone, with the newline before it, readable where
// match_line reads it for the match. When prints_lines is false (counting,
// or only the names), the matches go on as they are.
class mapped_line_sink : public match_sink {
public:
    mapped_line_sink(match_sink& sink, mapped_bytes& bytes, bool prints_lines)
        : sink_(sink), bytes_(bytes), prints_lines_(prints_lines) {}
    std::int64_t report_match(const bm_pattern& pattern, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override;

private:
    // Where the data ends now: where bytes were lost, or its size now.
    std::int64_t data_end();

    match_sink& sink_;
    mapped_bytes& bytes_;
    const bool prints_lines_;
    // Room for a line taken: grown, never shrunk.
    unsigned char* room_for(std::int64_t bytes);
    std::unique_ptr<unsigned char[]> room_;
    std::size_t room_size_ = 0;
};

}  // namespace zorafind
