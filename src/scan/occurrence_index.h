#pragma once
// Every occurrence of every pattern in a mapped file, found chunk by chunk
// on threads of its own ahead of the one search that asks for them, so that
// the search (with its exact stops, on one thread) only walks where blocks
// end and lines are printed. A search that asks it answers as the search
// of the bytes answers, whatever the lines: the occurrences are all there,
// overlapping ones too.
//
// The index's threads also give back the pages of the bytes the search
// has passed (gives_back_pages), so that the search's thread need not.
//
// Thread safety: knows, next_occurrence and last_newline are called by one
// thread, the one that made the index; the index's own threads only fill in
// chunks it has not asked about yet, and give back pages it will not ask
// about again.

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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
        // 0.35 s against 0.19 s. With 8 MiB ahead, a search going at 17 MB
        // a millisecond (five words' lines of big.txt) still met about one
        // block in ten that the threads had not got to. With 32 MiB ahead,
        // and the threads woken each time the room grew by half, the search
        // met a chunk not done yet 200 to 1 300 times a run, each one a
        // block searched through, as it caught up with the chunks taken last:
        // woken at a quarter of 64 MiB, five words' lines took 32.7 against
        // 33.8 ms.
        std::int64_t chunk_size = 1024 * 1024;
        std::int64_t ahead = 64 * 1024 * 1024;
        // The last newline of each piece of this many bytes of a chunk is
        // kept, so that a long line is not looked through again for its end.
        std::int64_t newline_piece = 4096;
        // The pages of the bytes this far and more before the chunk the
        // search last passed into are given back, this many bytes at a time,
        // by the index's threads: on the searching thread, the give-backs
        // took a third of its time over a file of a few long lines.
        std::int64_t give_back = 8 * 1024 * 1024;
        // Whether a question about a chunk not indexed yet waits for it
        // rather than leave the search to look through the bytes: where the
        // threads need the asking thread's processor to get ahead (five
        // words' lines of big.txt on two processors took 1.06 times as long
        // without the wait; on three, 1.03 times as long with it, on four
        // 1.25 times, on fifteen 1.13 times).
        bool waits = false;
    };
    // A chunk with more occurrences than one per this many bytes is not
    // indexed: its searches look through the bytes.
    static constexpr std::int64_t DENSEST = 16;

    // Starts up to threads threads over bytes (fewer when no more can
    // start; with none, nothing is known); each calls thread_started first.
    // patterns and bytes must outlive the index.
    occurrence_index(const pattern_set& patterns, mapped_bytes& bytes, int threads, plan sizes,
                     std::function<void()> thread_started);
    // Stops the threads, after the chunk each is indexing; the search is
    // over: the pages not given back yet are given back.
    ~occurrence_index() override;
    occurrence_index(const occurrence_index&) = delete;
    occurrence_index& operator=(const occurrence_index&) = delete;

    // Whether the index's threads give back the pages behind the search
    // (else nothing does: there are none).
    bool gives_back_pages() const { return !threads_.empty() && threads_[0].joinable(); }

    // A chunk not indexed yet is not known (the search looks through its
    // bytes meanwhile), unless the plan waits for it.
    bool knows(std::int64_t from, std::int64_t to) override;
    std::int64_t next_occurrence(std::size_t slot, std::int64_t from, std::int64_t last_start) override;
    std::int64_t last_newline(std::int64_t from, std::int64_t to) override;

    struct chunk;  // the occurrences in one chunk, per slot

private:
    // The chunk at index k, once its threads are done with it: null when
    // nothing is known of it (yet).
    const chunk* chunk_at(std::size_t k);
    // Brings in the bytes about an occurrence at file offset at.
    void fetch_line_at(std::int64_t at) const;
    // After the search asked about chunk k: lets the threads take the
    // chunks up to plan.ahead past it. Called by the asking thread.
    void move_ahead_to(std::size_t k);
    // Whether a thread may take the next chunk now, and whether the pages
    // behind the search are to be given back. Called with mutex_ held.
    bool may_take_next() const;
    bool give_back_due() const;
    // The pages up to this offset may be given back: those more than a
    // step behind the chunks the search passed. Called with mutex_ held.
    std::int64_t may_give_back_to() const;
    // The bytes whose pages the calling thread is to give back (none when
    // less than a step): taken under mutex_.
    std::pair<std::int64_t, std::int64_t> take_give_back();
    // The entries a thread is to free, taken under mutex_, and their freeing.
    std::pair<std::size_t, std::size_t> take_dropped();
    void free_entries(std::pair<std::size_t, std::size_t> range);
    void index_chunks();
    // As the index stops, when the search is over: gives back the pages not
    // given back yet, in steps that the threads stopping take in turn (on
    // the thread that unmapped them at the end, they took about a
    // millisecond).
    void give_back_rest();
    // Starts the k-th thread of the tree (thread_tree.h), which indexes
    // chunks, counted as running, unless it cannot start or the index
    // stops.
    void start_thread(std::size_t k);

    const pattern_set& patterns_;
    mapped_bytes& bytes_;
    const plan sizes_;
    const std::function<void()> thread_started_;
    const std::size_t chunks_;

    std::mutex mutex_;
    std::condition_variable asked_;    // a chunk may be taken, or the index stops
    std::condition_variable done_;     // a chunk is done (when the plan waits)
    // A chunk's entry, stored once by the thread that indexed it, before
    // its done flag (release): the asking thread reads it, without the
    // mutex, once it sees the flag. A chunk done and null: nothing is known
    // of it. The entries before dropped_to_ are freed by the index's threads
    // (their entry becomes DROPPED); a thread that finds its chunk's entry
    // dropped frees its own.
    std::vector<std::atomic<chunk*>> entries_;
    std::vector<std::atomic<bool>> done_flags_;
    // Guarded by mutex_.
    std::size_t next_ = 0;             // the next chunk a thread takes
    int running_ = 0;                  // threads that may still index a chunk
    int idle_ = 0;                     // threads waiting for a chunk to take
    std::int64_t given_back_to_ = 0;   // the pages before this were given back
    std::size_t freed_to_ = 0;         // the entries before this were freed
    bool stopping_ = false;
    // The chunk last asked about: stored by the asking thread, read by the
    // others under mutex_.
    std::atomic<std::size_t> asked_chunk_{0};
    // The chunks before dropped_to_ are dropped: no question asks about
    // them any more. Stored by the asking thread.
    std::atomic<std::size_t> dropped_to_{0};

    // The asking thread's own. The chunk last asked about when it last
    // woke a thread: it wakes one only each time the room ahead grew by a
    // quarter, and each thread woken that finds more to take wakes the next,
    // as a wake-up per chunk took a tenth of the asking thread's time.
    std::size_t woken_at_ = 0;
    const std::size_t wake_step_;
    // position / divisor for the plan's sizes, by a shift where the size is
    // a power of two, as the plan's are unless a test asks otherwise.
    class divider {
    public:
        explicit divider(std::int64_t divisor)
            : divisor_(divisor),
              shift_(std::has_single_bit(static_cast<std::uint64_t>(divisor))
                         ? std::countr_zero(static_cast<std::uint64_t>(divisor))
                         : -1) {}
        std::int64_t of(std::int64_t position) const { return shift_ >= 0 ? position >> shift_ : position / divisor_; }

    private:
        std::int64_t divisor_;
        int shift_;
    };
    const divider chunk_of_;
    const divider piece_of_;
    // seen_[k] once it found chunk k done (or dropped), with known_[k] its
    // entry.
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

    // The threads: slot 0 written by the constructor, each other one by
    // the thread that starts it, before that thread indexes.
    std::vector<std::thread> threads_;
};

}  // namespace zorafind
