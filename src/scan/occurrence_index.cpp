#include "scan/occurrence_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "pattern/fast_search.h"
#include "pattern/literal_set.h"
#include "pattern/multi_search.h"
#include "pattern/together_search.h"
#include "scan/thread_tree.h"

namespace zorafind {

struct occurrence_index::chunk {
    std::int64_t start = 0;
    // Per slot, the starts of its occurrences in the chunk, as offsets
    // from start, ascending.
    std::vector<std::vector<std::uint32_t>> starts;
    // Per piece of the plan's newline_piece bytes from start, the offset from start of
    // its last newline, or -1.
    std::vector<std::int32_t> newlines;
};

namespace {

// Patterns whose searches the index can answer (answered_ahead in
// search_file.cpp asks for no others).
bool indexed(const bm_pattern& pattern) { return pattern.length > 0 && !pattern.plan.use_tables; }

// Finds the occurrences of a chunk on one thread, with the literal set's
// automaton where the patterns have one, or else the nibble filter (one
// scan for them all: five words over 256 MiB of C headers on one thread,
// 15.0 ms against 27.8 ms pattern by pattern), else pattern by pattern.
class chunk_indexer {
public:
    explicit chunk_indexer(const pattern_set& set) : set_(set) {
        const together_plan* plan = set.together();
        if (plan && plan->literal_set()) {
            use_finder_ = finder_.use(*plan->literal_set());
        } else if (plan) {
            nibbles_.use(plan->nibbles());
            use_nibbles_ = true;
            model_ = set.patterns();
            // A failed search only tells that no occurrence is left.
            for (bm_pattern& p : model_) p.stops = stop_rule::any;
            next_.resize(model_.size());
        }
        for (const bm_pattern& p : set.patterns())
            if (indexed(p)) longest_ = std::max<std::int64_t>(longest_, p.length);
    }

    // The occurrences starting in [from, to) of data's first size bytes and
    // the last newline of each piece of piece_size bytes there, or null when
    // there are more than limit occurrences.
    std::unique_ptr<occurrence_index::chunk> index(const unsigned char* data, std::int64_t size,
                                                   std::int64_t from, std::int64_t to, std::int64_t piece_size,
                                                   std::int64_t limit) {
        const std::vector<bm_pattern>& patterns = set_.patterns();
        auto found = std::make_unique<occurrence_index::chunk>();
        found->start = from;
        found->starts.resize(patterns.size());
        // The same limit for every slot, as the finder needs it.
        const std::int64_t end = std::min(size, to + longest_ - 1) - 1;
        if (use_finder_) finder_.restart();
        if (!(use_nibbles_ ? note_together(*found, data, from, to, end, limit)
                           : note_one_by_one(*found, data, from, to, end, limit)))
            return nullptr;
        // After the scans, which read the chunk from its start on and so
        // bring its pages in as they go: looked for first, the last
        // newline of each piece waited for memory once per piece, a fifth
        // of the index's time.
        for (std::int64_t piece = from; piece < to; piece += piece_size) {
            const auto length = static_cast<std::size_t>(std::min(to - piece, piece_size));
            const void* newline = memrchr(data + piece, '\n', length);
            found->newlines.push_back(
                newline ? static_cast<std::int32_t>(static_cast<const unsigned char*>(newline) - (data + from)) : -1);
        }
        return found;
    }

private:
    static constexpr std::int64_t NOT_SEARCHED = -2;

    // The starts from from up to to with the literal set's automaton, or
    // pattern by pattern; false past limit occurrences.
    bool note_one_by_one(occurrence_index::chunk& found, const unsigned char* data, std::int64_t from,
                         std::int64_t to, std::int64_t end, std::int64_t limit) {
        const std::vector<bm_pattern>& patterns = set_.patterns();
        std::int64_t total = 0;
        for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
            const bm_pattern& p = patterns[slot];
            if (!indexed(p)) continue;
            const std::int64_t last_start = end - p.length + 1;
            for (std::int64_t at = from; at <= last_start; ++at) {
                at = use_finder_ ? finder_.next_occurrence(patterns, slot, data, at, last_start)
                                 : first_occurrence(p, data, at, end);
                if (at < 0 || at >= to) break;
                if (++total > limit) return false;
                found.starts[slot].push_back(static_cast<std::uint32_t>(at - from));
            }
        }
        return true;
    }

    // The starts from from up to to with the nibble filter, whose one scan
    // serves every search made since its restart: the slots take turns in
    // the order of their next occurrences, so that the scan only goes
    // forwards. A slot goes on from the start after the one it found at
    // once (its overlapping ones included): the scan may look on for it
    // while the others take their turns. False past limit occurrences.
    bool note_together(occurrence_index::chunk& found, const unsigned char* data, std::int64_t from,
                       std::int64_t to, std::int64_t end, std::int64_t limit) {
        nibbles_.restart();
        for (std::size_t slot = 0; slot < model_.size(); ++slot) {
            bm_pattern& p = model_[slot];
            p.match_pending = false;
            p.pending.clear();
            const bool searched = indexed(p) && from <= end - p.length + 1;
            p.resume_pos = searched ? from : end + 1;
            next_[slot] = searched ? NOT_SEARCHED : -1;
        }
        for (std::int64_t total = 0;;) {
            std::size_t first = SIZE_MAX;
            for (std::size_t slot = 0; slot < model_.size(); ++slot) {
                bm_pattern& p = model_[slot];
                if (next_[slot] == NOT_SEARCHED) {
                    const bool found_one = nibbles_.search(model_, slot, data, end, false);
                    next_[slot] = found_one ? p.resume_pos - p.length : -1;
                    if (found_one) p.resume_pos = next_[slot] + 1;
                }
                if (next_[slot] >= 0 && (first == SIZE_MAX || next_[slot] < next_[first])) first = slot;
            }
            if (first == SIZE_MAX || next_[first] >= to) return true;
            if (++total > limit) return false;
            found.starts[first].push_back(static_cast<std::uint32_t>(next_[first] - from));
            next_[first] = NOT_SEARCHED;
        }
    }

    const pattern_set& set_;
    literal_set_finder finder_;
    bool use_finder_ = false;
    multi_search nibbles_;
    bool use_nibbles_ = false;
    // With the nibble filter: the patterns as its searches move them, and
    // each one's next start found (NOT_SEARCHED, or -1: none left).
    std::vector<bm_pattern> model_;
    std::vector<std::int64_t> next_;
    std::int64_t longest_ = 1;
};

// What a dropped chunk's entry points to once it is freed; never read.
occurrence_index::chunk dropped_entry;
occurrence_index::chunk* const DROPPED = &dropped_entry;

}  // namespace

occurrence_index::occurrence_index(const pattern_set& patterns, mapped_bytes& bytes, int threads, plan sizes,
                                   std::function<void()> thread_started)
    : patterns_(patterns), bytes_(bytes), sizes_(sizes), thread_started_(std::move(thread_started)),
      chunks_(static_cast<std::size_t>(
          std::max<std::int64_t>(1, (bytes.size() + sizes.chunk_size - 1) / sizes.chunk_size))),
      entries_(chunks_), done_flags_(chunks_),
      wake_step_(static_cast<std::size_t>(std::max<std::int64_t>(1, sizes.ahead / sizes.chunk_size / 4))),
      chunk_of_(sizes.chunk_size), piece_of_(sizes.newline_piece),
      seen_(chunks_), known_(chunks_), cursors_(patterns.patterns().size()) {
    if (threads < 1) return;
    threads_.resize(static_cast<std::size_t>(threads));
    start_thread(0);
}

occurrence_index::~occurrence_index() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    asked_.notify_all();
    // Each thread after the one that started it, which is done with its
    // slot then.
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    free_entries({0, chunks_});
}

void occurrence_index::start_thread(std::size_t k) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ++running_;
    }
    try {
        threads_[k] = std::thread([this, k] {
            run_in_tree(k, threads_.size(), [this](std::size_t child) { start_thread(child); },
                        [this] { index_chunks(); });
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        --running_;
    }
}

bool occurrence_index::may_take_next() const {
    return next_ < chunks_ &&
           static_cast<std::int64_t>(next_) * sizes_.chunk_size <
               static_cast<std::int64_t>(asked_chunk_.load(std::memory_order_acquire)) * sizes_.chunk_size +
                   sizes_.ahead;
}

std::int64_t occurrence_index::may_give_back_to() const {
    return static_cast<std::int64_t>(dropped_to_.load(std::memory_order_acquire)) * sizes_.chunk_size -
           sizes_.give_back;
}

bool occurrence_index::give_back_due() const { return may_give_back_to() - given_back_to_ >= sizes_.give_back; }

void occurrence_index::move_ahead_to(std::size_t k) {
    if (k <= asked_chunk_.load(std::memory_order_relaxed)) return;
    asked_chunk_.store(k, std::memory_order_release);
    if (k < woken_at_ + wake_step_) return;
    // One thread woken takes a chunk and wakes the next (index_chunks). The
    // mutex orders the wake after a sleeping thread's last look at the room.
    std::lock_guard lock(mutex_);
    if (idle_ > 0) {
        woken_at_ = k;
        asked_.notify_one();
    }
}

std::pair<std::size_t, std::size_t> occurrence_index::take_dropped() {
    const std::size_t from = freed_to_;
    freed_to_ = std::max(freed_to_, dropped_to_.load(std::memory_order_acquire));
    return {from, freed_to_};
}

void occurrence_index::free_entries(std::pair<std::size_t, std::size_t> range) {
    for (std::size_t k = range.first; k < range.second; ++k)
        if (chunk* entry = entries_[k].exchange(DROPPED, std::memory_order_acq_rel); entry != DROPPED) delete entry;
}

std::pair<std::int64_t, std::int64_t> occurrence_index::take_give_back() {
    const std::int64_t passed = may_give_back_to();
    const std::int64_t from = given_back_to_;
    if (passed - from < sizes_.give_back) return {from, from};
    given_back_to_ = from + (passed - from) / sizes_.give_back * sizes_.give_back;
    return {from, given_back_to_};
}

void occurrence_index::index_chunks() {
    const auto stopped = [this] {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        done_.notify_one();
    };
    try {
        thread_started_();
        chunk_indexer indexer(patterns_);
        for (;;) {
            std::size_t k = 0;
            bool taken = false;
            std::pair<std::int64_t, std::int64_t> give_back;
            std::pair<std::size_t, std::size_t> dropped;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                // With every chunk taken, the thread stays to give back the
                // pages behind the search as it is woken, and the rest at
                // the end (give_back_rest).
                asked_.wait(lock, [&] { return stopping_ || may_take_next() || give_back_due(); });
                --idle_;
                if (stopping_) break;
                if (may_take_next()) {
                    k = next_++;
                    taken = true;
                    if (idle_ > 0 && may_take_next()) asked_.notify_one();
                }
                give_back = take_give_back();
                dropped = take_dropped();
            }
            if (give_back.second > give_back.first)
                bytes_.release(give_back.first, give_back.second - give_back.first);
            free_entries(dropped);
            if (!taken) continue;
            std::unique_ptr<chunk> found;
            try {
                const std::int64_t from = static_cast<std::int64_t>(k) * sizes_.chunk_size;
                const std::int64_t to = std::min(bytes_.size(), from + sizes_.chunk_size);
                found = indexer.index(bytes_.data(), bytes_.size(), from, to, sizes_.newline_piece, (to - from) / DENSEST);
            } catch (const std::bad_alloc&) {
                // Short of memory: this chunk's searches look through its bytes.
            }
            chunk* entry = found.release();
            chunk* none = nullptr;
            // A chunk dropped meanwhile, and freed already: nobody reads it.
            if (!entries_[k].compare_exchange_strong(none, entry, std::memory_order_acq_rel)) delete entry;
            done_flags_[k].store(true, std::memory_order_release);
            if (sizes_.waits) {
                // The waiting thread looks at the flag under the mutex.
                { std::lock_guard lock(mutex_); }
                done_.notify_one();
            }
        }
        give_back_rest();
    } catch (const std::bad_alloc&) {
    }
    stopped();
}

void occurrence_index::give_back_rest() {
    for (;;) {
        std::pair<std::int64_t, std::int64_t> range;
        {
            std::lock_guard lock(mutex_);
            if (given_back_to_ >= bytes_.size()) return;
            range = {given_back_to_, std::min(bytes_.size(), given_back_to_ + sizes_.give_back)};
            given_back_to_ = range.second;
        }
        bytes_.release(range.first, range.second - range.first);
    }
}

const occurrence_index::chunk* occurrence_index::chunk_at(std::size_t k) {
    if (seen_[k]) return known_[k];
    if (k < dropped_to_.load(std::memory_order_relaxed)) return nullptr;
    move_ahead_to(k);
    if (!done_flags_[k].load(std::memory_order_acquire)) {
        if (!sizes_.waits) return nullptr;
        std::unique_lock lock(mutex_);
        // The threads may sleep with room to take it: the wake-ups come in steps.
        if (idle_ > 0 && k >= next_) asked_.notify_one();
        done_.wait(lock, [&] { return done_flags_[k].load() || running_ == 0; });
        if (!done_flags_[k].load()) return nullptr;
    }
    seen_[k] = true;
    known_[k] = entries_[k].load(std::memory_order_acquire);
    return known_[k];
}

bool occurrence_index::knows(std::int64_t from, std::int64_t to) {
    // No question asks about bytes before from from now on.
    std::size_t dropped = dropped_to_.load(std::memory_order_relaxed);
    if (dropped < chunks_ && static_cast<std::int64_t>(dropped + 1) * sizes_.chunk_size <= from) {
        for (; dropped < chunks_ && static_cast<std::int64_t>(dropped + 1) * sizes_.chunk_size <= from; ++dropped) {
            known_[dropped] = nullptr;
            seen_[dropped] = true;
        }
        dropped_to_.store(dropped, std::memory_order_release);
    }
    for (auto k = static_cast<std::size_t>(chunk_of_.of(from)); static_cast<std::int64_t>(k) * sizes_.chunk_size < to; ++k)
        if (!chunk_at(k)) return false;
    return true;
}

std::int64_t occurrence_index::next_occurrence(std::size_t slot, std::int64_t from, std::int64_t last_start) {
    if (last_start < from) return -1;
    slot_cursor& cursor = cursors_[slot];
    const bool onwards = from >= cursor.from;
    if (onwards && from <= cursor.clear_to) {
        if (last_start < cursor.clear_to) return -1;
        if (cursor.found) return cursor.clear_to;
        // Nothing up to clear_to: go on from there.
        from = cursor.clear_to;
    } else {
        cursor = slot_cursor{};
        cursor.from = from;
    }
    // Where the chunks looked at end: no start lies before it past from.
    std::int64_t looked_to = last_start + 1;
    for (auto k = static_cast<std::size_t>(chunk_of_.of(from));
         k < chunks_ && static_cast<std::int64_t>(k) * sizes_.chunk_size <= last_start; ++k) {
        const chunk* found = chunk_at(k);
        if (!found) {
            cursor = slot_cursor{};
            return UNKNOWN;
        }
        const std::vector<std::uint32_t>& starts = found->starts[slot];
        const auto offset = static_cast<std::uint32_t>(std::max<std::int64_t>(0, from - found->start));
        std::size_t i = 0;
        if (onwards && k == cursor.chunk) {
            // Mostly a step or two on from the last answer.
            for (i = cursor.index; i < starts.size() && starts[i] < offset; ++i) {
            }
        } else {
            i = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin());
        }
        cursor.chunk = k;
        cursor.index = i;
        if (i < starts.size()) {
            cursor.clear_to = found->start + starts[i];
            cursor.found = true;
            if (cursor.clear_to > last_start) return -1;
            // A match's line is read next, and the one after it a pass
            // later, each from bytes another thread read last (lines of
            // big.txt: five words 36.6 to 35.5 ms, twenty 104.4 to 99.2 ms).
            fetch_line_at(cursor.clear_to);
            if (i + 1 < starts.size()) fetch_line_at(found->start + starts[i + 1]);
            return cursor.clear_to;
        }
        looked_to = std::max(looked_to, std::min(bytes_.size(), found->start + sizes_.chunk_size));
    }
    // Known clear to the end of the last chunk looked at: the next blocks
    // in it are answered without a look at its starts (mostly a rare
    // pattern's, which a chunk holds none of).
    cursor.clear_to = looked_to;
    cursor.found = false;
    return -1;
}

void occurrence_index::fetch_line_at(std::int64_t at) const {
    constexpr std::int64_t LINE = 64;  // bytes per cache line
    const unsigned char* const data = bytes_.data();
    __builtin_prefetch(data + at);
    if (at + LINE < bytes_.size()) __builtin_prefetch(data + at + LINE);
}

std::int64_t occurrence_index::last_newline(std::int64_t from, std::int64_t to) {
    const unsigned char* data = bytes_.data();
    for (std::int64_t last = to - 1; last >= from;) {
        const chunk* found = chunk_at(static_cast<std::size_t>(chunk_of_.of(last)));
        if (!found) return UNKNOWN;
        const std::int64_t piece = piece_of_.of(last - found->start);
        const std::int64_t piece_start = found->start + piece * sizes_.newline_piece;
        const std::int32_t newline = found->newlines[static_cast<std::size_t>(piece)];
        if (newline >= 0 && found->start + newline <= last) {
            const std::int64_t at = found->start + newline;
            return at >= from ? at : -1;
        }
        if (newline >= 0) {
            // The piece's last newline lies past last: look at its bytes up to last.
            const std::int64_t low = std::max(from, piece_start);
            if (const void* hit = memrchr(data + low, '\n', static_cast<std::size_t>(last - low + 1)))
                return static_cast<const unsigned char*>(hit) - data;
        }
        last = piece_start - 1;
    }
    return -1;
}

}  // namespace zorafind
