#include "scan/stop_forecast.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/signals.h"
#include "scan/carry_start.h"
#include "scan/thread_tree.h"

namespace zorafind {
namespace {

// One look of a thread with nothing to do: a yield for the first
// SPINS_BEFORE_WAIT looks in a row (new work comes within microseconds,
// and waking from a wait takes longer than a block), then a wait until
// wakes moves from seen. sleeping is told before the last look at
// changed(): a change made after it is woken for.
template <class Changed>
void idle(int& looks, std::atomic<bool>& sleeping, std::atomic<std::uint64_t>& wakes, std::uint64_t seen,
          Changed changed) {
    if (++looks < stop_forecast::SPINS_BEFORE_WAIT) {
        std::this_thread::yield();
        return;
    }
    sleeping.store(true);
    if (!changed()) wakes.wait(seen, std::memory_order_acquire);
    sleeping.store(false);
}

// The start of the line that holds the byte back bytes before end in the
// block at buffer, or -1 where no newline comes before that byte.
std::int64_t start_of_line_before(const unsigned char* buffer, std::int64_t end, std::int64_t back) {
    if (end - back <= 0) return -1;
    const std::int64_t newline = last_newline(buffer, end - back);
    return newline >= 0 ? newline + 1 : -1;
}

void wake_if_sleeping(std::atomic<bool>& sleeping, std::atomic<std::uint64_t>& wakes) {
    // The change is made before the flag is read, and the waiting thread
    // sets the flag before it looks at the change last.
    if (!sleeping.load()) return;
    wakes.fetch_add(1, std::memory_order_release);
    wakes.notify_one();
}

}  // namespace

stop_forecast::stop_forecast(const pattern_set& patterns, mapped_bytes& bytes, std::int64_t block_size,
                             int speculators, std::function<void()> thread_started)
    : patterns_(patterns), bytes_(bytes), block_size_(block_size), thread_started_(std::move(thread_started)) {
    if (block_size_ > MOST_BLOCK_SIZE) return;
    std::vector<std::int64_t> lengths;
    for (const bm_pattern& p : patterns_.patterns())
        if (p.length > 0 && p.length <= block_size_) lengths.push_back(p.length);
    if (!lengths.empty()) {
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        guess_back_ = lengths[lengths.size() / 2];
    }
    try {
        for (int k = 0; k < std::min(speculators, MOST_SPECULATORS); ++k)
            speculators_.push_back(std::make_unique<speculation>());
    } catch (const std::bad_alloc&) {
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return;
    }
    if (!speculators_.empty()) start_speculator(0);
}

stop_forecast::~stop_forecast() {
    stopping_.store(true);
    wakes_.fetch_add(1, std::memory_order_release);
    wakes_.notify_one();
    if (thread_.joinable()) thread_.join();
    // Each after the one that started it, which is done with its thread
    // then.
    for (const auto& spec : speculators_) {
        if (!spec->thread.joinable()) continue;
        spec->wakes.fetch_add(1, std::memory_order_release);
        spec->wakes.notify_one();
        spec->thread.join();
    }
}

void stop_forecast::start_speculator(std::size_t k) {
    if (stopping_.load()) return;
    try {
        speculators_[k]->thread = std::thread([this, k] {
            run_in_tree(k, speculators_.size(), [this](std::size_t next) { start_speculator(next); },
                        [this, k] { speculate(*speculators_[k]); });
        });
    } catch (const std::system_error&) {
        // One that did not start answers nothing: the forecast, having
        // asked it once, goes on without it.
    }
}

void stop_forecast::run() {
    platform::block_handled_signals();
    thread_started_();
    try {
        // Every pattern's cursor, as the forecast moves it.
        std::vector<bm_pattern> model = patterns_.patterns();
        std::uint64_t epoch = ~std::uint64_t{0};
        std::uint64_t produced = 0;
        std::int64_t start = -1;
        int looks = 0;  // looks in a row that found nothing to do
        // Each speculator's last question and where it was asked from; the
        // one whose blocks the forecast follows, and the next to take.
        // walked and reached: how far the forecast followed the chain of
        // its answer so far (blocks looked at, and the start after them).
        struct asking {
            std::uint64_t number = 0;
            std::int64_t from = -1;
            std::uint64_t walked_for = 0;
            std::size_t walked = 0;
            std::int64_t reached = -1;
        };
        std::vector<asking> asked(speculators_.size());
        int following = -1;
        std::size_t taking = 0;
        const auto answered = [&](std::size_t k) {
            return speculators_[k]->answered.load(std::memory_order_acquire) == asked[k].number;
        };
        const auto ask = [&](std::size_t k, std::int64_t from) {
            if (from < 0 || from == asked[k].from) return;
            speculation& spec = *speculators_[k];
            asked[k].from = from;
            spec.from.store(from, std::memory_order_relaxed);
            spec.hops.store(GUESSED_HOPS * static_cast<int>(k + 1), std::memory_order_relaxed);
            spec.asked.store(++asked[k].number, std::memory_order_release);
            wake_if_sleeping(spec.sleeping, spec.wakes);
        };
        for (;;) {
            const std::uint64_t wakes = wakes_.load(std::memory_order_acquire);
            if (stopping_.load(std::memory_order_acquire)) return;
            if (const std::uint64_t now = epoch_.load(std::memory_order_acquire); now != epoch) {
                epoch = now;
                start = restart_from_.load(std::memory_order_acquire);
                following = -1;
            }
            const bool room = produced - consumed_.load(std::memory_order_acquire) < BLOCKS_AHEAD;
            if (start < 0 || !room) {
                idle(looks, sleeping_, wakes_, wakes, [&] {
                    return stopping_.load() || epoch_.load() != epoch ||
                           (start >= 0 && produced - consumed_.load() < BLOCKS_AHEAD);
                });
                continue;
            }
            looks = 0;
            // The forecast's chain came to a start of a speculator's chain:
            // its blocks from there are the forecast's, as far as it made
            // them (a guess a line or two off mostly comes to the
            // forecast's chain within a few blocks). Where the forecast
            // caught up with it, or went past its first start without
            // coming to its chain (a wrong guess, or one before a
            // restart), that speculator guesses again from here; a guess
            // ahead of a restart may still lie on the new chain. What a
            // speculator writes is read only where the forecast is at its
            // chain: each look at another processor's cache line waits
            // about a quarter of a microsecond here.
            if (following >= 0 && taking >= speculators_[following]->made.load(std::memory_order_acquire)) {
                ask(static_cast<std::size_t>(following), start);
                following = -1;
            }
            for (std::size_t k = 0; following < 0 && k < speculators_.size(); ++k) {
                if (!answered(k)) continue;
                const speculation& spec = *speculators_[k];
                const std::int64_t head = spec.head.load(std::memory_order_relaxed);
                if (head > start) continue;
                asking& a = asked[k];
                if (a.walked_for != a.number) {
                    a.walked_for = a.number;
                    a.walked = 0;
                    a.reached = head;
                }
                const std::size_t made = spec.made.load(std::memory_order_acquire);
                for (; a.walked < made && a.reached >= 0 && a.reached < start; ++a.walked) {
                    const std::uint16_t next_start = spec.blocks[a.walked].next_start;
                    a.reached = next_start > 0 ? a.reached + next_start : -1;
                }
                if (a.reached == start && a.walked < made) {
                    following = static_cast<int>(k);
                    taking = a.walked;
                } else if (head < start && a.reached != start) {
                    ask(k, start);
                }
            }
            block& next = ring_[produced % BLOCKS_AHEAD];
            if (following >= 0) {
                next.lines = speculators_[following]->blocks[taking++];
            } else if (const std::int64_t end = block_end(start); end >= 0) {
                forecast_block(model, start, end, next.lines);
            } else {
                start = -1;
                lost_in_.store(epoch, std::memory_order_release);
                continue;
            }
            next.epoch = epoch;
            next.start = start;
            next.made.store(static_cast<std::uint32_t>(++produced), std::memory_order_release);
            produced_.store(produced, std::memory_order_relaxed);
            start = next.lines.next_start > 0 ? start + next.lines.next_start : -1;
            if (start < 0) lost_in_.store(epoch, std::memory_order_release);
        }
    } catch (const std::bad_alloc&) {
        // Nothing more is forecast: the scan follows every walk itself.
    }
}

void stop_forecast::speculate(speculation& spec) {
    thread_started_();
    try {
        std::vector<bm_pattern> model = patterns_.patterns();
        std::uint64_t question = 0;
        std::int64_t at = -1;  // the start of the next block to forecast, or -1: none
        std::size_t made = 0;
        int looks = 0;
        const auto asked_again = [&] { return spec.asked.load(std::memory_order_acquire) != question; };
        for (;;) {
            const std::uint64_t wakes = spec.wakes.load(std::memory_order_acquire);
            if (stopping_.load(std::memory_order_acquire)) return;
            if (asked_again()) {
                looks = 0;
                question = spec.asked.load(std::memory_order_acquire);
                at = spec.from.load(std::memory_order_relaxed);
                const int hops = spec.hops.load(std::memory_order_relaxed);
                made = 0;
                for (int hop = 0; hop < hops && at >= 0 && !asked_again(); ++hop) {
                    const std::int64_t end = block_end(at);
                    at = end >= 0 ? guessed_next_start(at, end) : -1;
                }
                if (asked_again()) continue;
                spec.made.store(0, std::memory_order_relaxed);
                spec.head.store(at, std::memory_order_relaxed);
                spec.answered.store(question, std::memory_order_release);
                continue;
            }
            const std::int64_t end = at >= 0 && made < SPECULATED_BLOCKS ? block_end(at) : -1;
            if (end < 0) {
                at = -1;
                idle(looks, spec.sleeping, spec.wakes, wakes, [&] { return stopping_.load() || asked_again(); });
                continue;
            }
            looks = 0;
            block_lines& lines = spec.blocks[made];
            forecast_block(model, at, end, lines);
            spec.made.store(++made, std::memory_order_release);
            at = lines.next_start > 0 ? at + lines.next_start : -1;
        }
    } catch (const std::bad_alloc&) {
        // Nothing more is speculated: the forecast works every block out.
    }
}

// Where the block after the one at start (whose last newline is at end)
// is guessed to start: after the last newline before the byte guess_back_
// bytes before end; -1 where there is none.
std::int64_t stop_forecast::guessed_next_start(std::int64_t start, std::int64_t end) const {
    const std::int64_t line = start_of_line_before(bytes_.data() + start, end, guess_back_);
    return line >= 0 ? start + line : -1;
}

// Fetches the last bytes of the block at start, which its look for its
// last newline and the walks back from there read: all at once, not one
// cache line after the other as the walks go back. The next block ends
// about a block further on, a line or two before: its bytes are fetched
// while this block is forecast.
void stop_forecast::fetch_tail(std::int64_t start) const {
    constexpr std::int64_t LINE = 64;
    const std::int64_t last = std::min(start + block_size_, bytes_.size()) - 1;
    for (std::int64_t at = last - 7 * LINE; at <= last; at += LINE)
        if (at >= 0) __builtin_prefetch(bytes_.data() + at);
}

// The last newline of the block at start, or -1 where that block cannot
// be told: it is the file's last, holds no newline, or its bytes are gone.
std::int64_t stop_forecast::block_end(std::int64_t start) const {
    if (start + block_size_ > bytes_.size() || start + block_size_ > bytes_.lost_from()) return -1;
    fetch_tail(start);
    fetch_tail(start + block_size_ - 64);
    return last_newline(bytes_.data() + start, block_size_);
}

// The block at start, whose last newline is at end, as the scan searches it
// when every pattern's search in it failed once, from far below.
void stop_forecast::forecast_block(std::vector<bm_pattern>& model, std::int64_t start, std::int64_t end,
                                   block_lines& out) const {
    const unsigned char* buffer = bytes_.data() + start;
    for (bm_pattern& p : model) {
        p.pending.clear();
        if (p.length == 0) continue;
        // As leave_failed_search leaves a search whose first window fits.
        if (p.length - 1 > end) {
            p.resume_pos = 0;
        } else {
            p.pending.push_back({buffer, 0, 0, end, false});
            p.resume_pos = std::max<std::int64_t>(0, end - 2 * p.length + 2);
        }
    }
    out.end = static_cast<std::uint16_t>(end);
    out.slot.fill(NO_SLOT);
    std::size_t lines = 0;
    // Where the next block is guessed to start, where a line is not
    // forecast, or -1.
    std::int64_t guessed = -1;
    const auto raise = [&](bm_pattern& pattern) {
        const auto slot = static_cast<std::size_t>(&pattern - model.data());
        const bool room = lines < MOST_LINES && slot < REPEATS_ALIKE - 1;
        const stop_line_forecast line = room ? forecast_stop_line(pattern, buffer, end) : stop_line_forecast{};
        if (line.agreed_at < 0) {
            // Past what is forecast: the pattern holds nothing back here,
            // and the next block is guessed to start on the line of the
            // byte its length before the last newline (its stop lies in
            // the last two lengths). The chain goes on from the guess,
            // which the scan's moved_to tells right or wrong: stopped
            // here, the forecast waited for the scan to start it again
            // about 80 times a run of five words' lines.
            const std::int64_t line = std::max<std::int64_t>(0, start_of_line_before(buffer, end, pattern.length));
            guessed = guessed < 0 ? line : std::min(guessed, line);
            pattern.pending.clear();
            pattern.resume_pos = block_size_;
            return true;
        }
        const std::size_t k = lines++;
        out.slot[k] = static_cast<std::uint8_t>(slot | (line.repeats_alike ? REPEATS_ALIKE : 0));
        out.mark[k] = static_cast<std::uint16_t>(line.mark);
        out.agreed_at[k] = static_cast<std::uint16_t>(line.agreed_at);
        return take_stop_line(pattern, buffer, end, line);
    };
    const std::int64_t keep = carry_start(model, buffer, block_size_, block_size_ - 1, end, raise);
    const std::int64_t next = guessed < 0 ? keep : std::min(keep, guessed);
    // A block that keeps all it holds goes on otherwise (search_file).
    out.next_start = static_cast<std::uint16_t>(next > 0 ? next : 0);
}

const stop_forecast::block* stop_forecast::ready(std::uint64_t index) const {
    const block& b = ring_[index % BLOCKS_AHEAD];
    return b.made.load(std::memory_order_acquire) == static_cast<std::uint32_t>(index + 1) ? &b : nullptr;
}

const stop_forecast::block* stop_forecast::block_at(std::int64_t base) {
    if (current_base_ == base) return current_;
    current_base_ = base;
    current_ = nullptr;
    // Blocks of an older epoch, or of this one before base (the forecast
    // is behind), are passed over.
    for (const block* b; (b = ready(taken_)); ++taken_) {
        if (b->epoch == scan_epoch_ && b->start >= base) {
            if (b->start == base) current_ = b;
            else diverged_ = true;
            break;
        }
    }
    hand_back();
    return current_;
}

bool stop_forecast::raise_to_stop_line(bm_pattern& pattern, std::size_t slot, const unsigned char* buffer,
                                       std::int64_t base, std::int64_t newline) {
    const block* b = block_at(base);
    if (!b || b->start + b->lines.end != base + newline) return false;
    const block_lines& lines = b->lines;
    for (std::size_t k = 0; k < MOST_LINES && lines.slot[k] != NO_SLOT; ++k) {
        if ((lines.slot[k] & ~REPEATS_ALIKE) != slot) continue;
        const stop_line_forecast line{lines.mark[k], lines.agreed_at[k], (lines.slot[k] & REPEATS_ALIKE) != 0};
        if (!take_stop_line(pattern, buffer, newline, line)) return false;
        ++taken_lines_;
        return true;
    }
    return false;
}

void stop_forecast::moved_to(std::int64_t start) {
    const block* b = current_;
    const bool foreseen = b && b->lines.next_start > 0 && b->start + b->lines.next_start == start;
    // Asked about this block, and not foreseen it.
    const bool missed = !b && current_base_ >= 0;
    if (b) {
        ++taken_;
        hand_back();
    }
    current_ = nullptr;
    current_base_ = -1;
    missed_in_a_row_ = missed ? missed_in_a_row_ + 1 : 0;
    // A forecast that went elsewhere, or stopped, starts again here; so
    // does one behind the scan for some blocks in a row: while it was
    // behind, the scan's matches may have moved its chain away from the
    // forecast's, which then comes to no block of the scan's again.
    if ((!foreseen && (b || diverged_ || lost_in_.load(std::memory_order_acquire) == scan_epoch_)) ||
        missed_in_a_row_ >= MISSED_BEFORE_RESTART)
        restart_at(start);
    else if (foreseen)
        fetch_ahead();
    diverged_ = false;
}

void stop_forecast::fetch_ahead() const {
    // The block after the next one: its ring line, and the bytes before its
    // last newline that the scan's look for that newline and its stops'
    // lines read. Written on another processor, they would each keep the
    // scan waiting.
    constexpr std::int64_t LINE = 64;  // bytes per cache line
    __builtin_prefetch(&ring_[(taken_ + 2) % BLOCKS_AHEAD]);
    if (const block* after = ready(taken_ + 1)) {
        const std::int64_t newline = after->start + after->lines.end;
        for (std::int64_t at = std::max<std::int64_t>(0, newline - 3 * LINE); at <= newline; at += LINE)
            __builtin_prefetch(bytes_.data() + at);
    }
}

void stop_forecast::hand_back() {
    if (taken_ - handed_back_ < HAND_BACK_STEP) return;
    handed_back_ = taken_;
    consumed_.store(taken_);
    wake();
}

void stop_forecast::restart_at(std::int64_t start) {
    missed_in_a_row_ = 0;
    restart_from_.store(start, std::memory_order_release);
    scan_epoch_ = epoch_.fetch_add(1) + 1;
    wake();
}

void stop_forecast::wake() { wake_if_sleeping(sleeping_, wakes_); }

}  // namespace zorafind
