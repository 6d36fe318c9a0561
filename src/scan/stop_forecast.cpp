#include "scan/stop_forecast.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/signals.h"
#include "scan/carry_start.h"

namespace zorafind {

stop_forecast::stop_forecast(const pattern_set& patterns, mapped_bytes& bytes, std::int64_t block_size,
                             std::function<void()> thread_started)
    : patterns_(patterns), bytes_(bytes), block_size_(block_size), thread_started_(std::move(thread_started)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

stop_forecast::~stop_forecast() {
    stopping_.store(true);
    wakes_.fetch_add(1, std::memory_order_release);
    wakes_.notify_one();
    if (thread_.joinable()) thread_.join();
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
        int idle = 0;  // looks in a row that found nothing to do
        for (;;) {
            const std::uint64_t wakes = wakes_.load(std::memory_order_acquire);
            if (stopping_.load(std::memory_order_acquire)) return;
            if (const std::uint64_t now = epoch_.load(std::memory_order_acquire); now != epoch) {
                epoch = now;
                start = restart_from_.load(std::memory_order_acquire);
            }
            const bool room = produced - consumed_.load(std::memory_order_acquire) < BLOCKS_AHEAD;
            if (start < 0 || !room) {
                // A restart comes within microseconds of the scan's next
                // block, and waking from a wait takes longer than a block.
                if (++idle < SPINS_BEFORE_WAIT) {
                    std::this_thread::yield();
                    continue;
                }
                // Told before the last look at what changed: a change the
                // scan made after it is woken for (wake).
                sleeping_.store(true);
                const bool changed = stopping_.load() || epoch_.load() != epoch ||
                                     (start >= 0 && produced - consumed_.load() < BLOCKS_AHEAD);
                if (!changed) wakes_.wait(wakes, std::memory_order_acquire);
                sleeping_.store(false);
                continue;
            }
            idle = 0;
            block& next = ring_[produced % BLOCKS_AHEAD];
            const bool told = forecast_block(model, start, next);
            if (told) {
                next.epoch = epoch;
                produced_.store(++produced, std::memory_order_release);
            }
            start = told ? next.next_start : -1;
            if (start < 0) lost_in_.store(epoch, std::memory_order_release);
        }
    } catch (const std::bad_alloc&) {
        // Nothing more is forecast: the scan follows every walk itself.
    }
}

// The block at start, as the scan searches it when every pattern's search
// in it failed once, from far below; false where that block cannot be
// told: it is the file's last, holds no newline, or its bytes are gone.
bool stop_forecast::forecast_block(std::vector<bm_pattern>& model, std::int64_t start, block& out) const {
    if (start + block_size_ > bytes_.size() || start + block_size_ > bytes_.lost_from()) return false;
    const unsigned char* buffer = bytes_.data() + start;
    const std::int64_t end = last_newline(buffer, block_size_);
    if (end < 0) return false;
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
    out.start = start;
    out.end = start + end;
    out.lines = 0;
    bool foreseen = true;
    const auto raise = [&](bm_pattern& pattern) {
        const stop_line_forecast line = out.lines < MOST_LINES ? forecast_stop_line(pattern, buffer, end)
                                                               : stop_line_forecast{};
        if (line.agreed_at < 0) {
            // Past what is forecast: the pattern holds nothing back here,
            // and where the next block starts is not known.
            foreseen = false;
            pattern.pending.clear();
            pattern.resume_pos = block_size_;
            return true;
        }
        out.line[static_cast<std::size_t>(out.lines++)] = {
            static_cast<std::size_t>(&pattern - model.data()), {start + line.mark, start + line.agreed_at}};
        return take_stop_line(pattern, buffer, end, line);
    };
    const std::int64_t keep = carry_start(model, buffer, block_size_, block_size_ - 1, end, raise);
    // A block that keeps all it holds goes on otherwise (search_file).
    out.next_start = foreseen && keep > 0 ? start + keep : -1;
    return true;
}

const stop_forecast::block* stop_forecast::block_at(std::int64_t base) {
    if (current_base_ == base) return current_;
    current_base_ = base;
    current_ = nullptr;
    const std::uint64_t produced = produced_.load(std::memory_order_acquire);
    const std::uint64_t first = taken_;
    // The blocks of an epoch come in the order of their starts: when the
    // newest lies before base, so do all (reading each would wait on the
    // forecast's cache for every one).
    if (taken_ < produced) {
        const block& newest = ring_[(produced - 1) % BLOCKS_AHEAD];
        if (newest.epoch == scan_epoch_ && newest.start < base) taken_ = produced;
    }
    while (taken_ < produced) {
        const block& b = ring_[taken_ % BLOCKS_AHEAD];
        if (b.epoch == scan_epoch_ && b.start >= base) {
            if (b.start == base) current_ = &b;
            else diverged_ = true;
            break;
        }
        ++taken_;
    }
    if (taken_ != first) hand_back(taken_);
    return current_;
}

bool stop_forecast::raise_to_stop_line(bm_pattern& pattern, std::size_t slot, const unsigned char* buffer,
                                       std::int64_t base, std::int64_t newline) {
    const block* b = block_at(base);
    if (!b || b->end != base + newline) return false;
    for (int k = 0; k < b->lines; ++k) {
        const forecast_line& f = b->line[static_cast<std::size_t>(k)];
        if (f.slot != slot) continue;
        const stop_line_forecast line{f.line.mark - base, f.line.agreed_at - base};
        if (!take_stop_line(pattern, buffer, newline, line)) return false;
        ++taken_lines_;
        return true;
    }
    return false;
}

void stop_forecast::moved_to(std::int64_t start) {
    const block* b = current_;
    const bool foreseen = b && b->next_start == start;
    if (b) hand_back(++taken_);
    current_ = nullptr;
    current_base_ = -1;
    // A forecast behind the scan on the same blocks catches up by itself;
    // one that went elsewhere, or stopped, starts again here.
    if (!foreseen && (b || diverged_ || lost_in_.load(std::memory_order_acquire) == scan_epoch_))
        restart_at(start);
    diverged_ = false;
}

void stop_forecast::hand_back(std::uint64_t count) {
    consumed_.store(count);
    wake();
}

void stop_forecast::restart_at(std::int64_t start) {
    restart_from_.store(start, std::memory_order_release);
    scan_epoch_ = epoch_.fetch_add(1) + 1;
    wake();
}

void stop_forecast::wake() {
    // The change is made before the flag is read, and the forecast's
    // thread sets the flag before it looks at the change last.
    if (!sleeping_.load()) return;
    wakes_.fetch_add(1, std::memory_order_release);
    wakes_.notify_one();
}

}  // namespace zorafind
