#pragma once
// Every occurrence of every pattern in a mapped file, found chunk by chunk
// on threads of its own ahead of the one search that asks for them, so that
// the search (with its exact stops, on one thread) only walks where blocks
// end and lines are printed. A search that asks it answers as the search
// of the bytes answers, whatever the lines: the occurrences are all there,
// overlapping ones too.
//
// Thread safety: knows, next_occurrence and last_newline are called by one
// thread, the one that made the index; the index's own threads only fill in
// chunks it has not asked about yet.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pattern/pattern_set.h"
#include "scan/byte_source.h"
#include "scan/occurrence_oracle.h"

namespace zorafind {

class occurrence_index : public occurrence_oracle {
public:
    struct plan {
        // Bytes indexed per chunk, and how far past the chunk last asked
        // about the threads may go: what the index holds stays within that.
        // Chunks of 256 KiB, 4 MiB ahead, woke the threads four times as
        // often, and one pattern's lines in a file of a few long lines took
        // 0.35 s against 0.19 s.
        std::int64_t chunk_size = 1024 * 1024;
        std::int64_t ahead = 8 * 1024 * 1024;
        // The last newline of each piece of this many bytes of a chunk is
        // kept, so that a long line is not looked through again for its end.
        std::int64_t newline_piece = 4096;
    };
    // A chunk with more occurrences than one per this many bytes is not
    // indexed: its searches look through the bytes.
    static constexpr std::int64_t DENSEST = 16;

    // Starts up to threads threads over bytes (fewer when no more can
    // start; with none, nothing is known); each calls thread_started first.
    // patterns and bytes must outlive the index.
    occurrence_index(const pattern_set& patterns, mapped_bytes& bytes, int threads, plan sizes,
                     std::function<void()> thread_started);
    // Stops the threads, after the chunk each is indexing.
    ~occurrence_index() override;
    occurrence_index(const occurrence_index&) = delete;
    occurrence_index& operator=(const occurrence_index&) = delete;

    bool knows(std::int64_t from, std::int64_t to) override;
    std::int64_t next_occurrence(std::size_t slot, std::int64_t from, std::int64_t last_start) override;
    std::int64_t last_newline(std::int64_t from, std::int64_t to) override;

    struct chunk;  // the occurrences in one chunk, per slot

private:
    // The chunk at index k, once its threads are done with it: null when
    // nothing is known of it.
    const chunk* chunk_at(std::size_t k);
    void index_chunks();

    const pattern_set& patterns_;
    mapped_bytes& bytes_;
    const plan sizes_;
    const std::function<void()> thread_started_;
    const std::size_t chunks_;

    std::mutex mutex_;
    std::condition_variable done_;     // a chunk is done
    std::condition_variable asked_;    // the asking thread moved on, or the index stops
    // Guarded by mutex_: a chunk's entry is written once, by the thread
    // that indexed it, then read and dropped by the asking thread.
    // A chunk done and null: nothing is known of it.
    std::vector<std::unique_ptr<chunk>> indexed_;
    std::vector<bool> done_flags_;
    std::size_t next_ = 0;             // the next chunk a thread takes
    std::size_t asked_chunk_ = 0;      // the chunk last asked about
    int running_ = 0;                  // threads that may still index a chunk
    bool stopping_ = false;

    // The chunks before dropped_to_ are dropped (seen, known as nothing):
    // changed by the asking thread under mutex_, read by the others under it.
    std::size_t dropped_to_ = 0;
    // The asking thread's own: seen_[k] once it found chunk k done, with
    // known_[k] its entry.
    std::vector<bool> seen_;
    std::vector<const chunk*> known_;
    // Per slot, what its questions found out: no start lies in
    // [from, clear_to), and when found, one lies at clear_to, the
    // index-th of chunk's starts. Most questions are answered from it: a
    // later pass over the same block asks again, and the next block asks
    // on from where the last answer left the pattern.
    struct slot_cursor {
        std::int64_t from = 0;
        std::int64_t clear_to = 0;
        bool found = false;
        std::size_t chunk = SIZE_MAX;
        std::size_t index = 0;
    };
    std::vector<slot_cursor> cursors_;

    std::vector<std::thread> threads_;
};

}  // namespace zorafind
