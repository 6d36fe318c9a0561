#include "scan/map_reader.h"

#include <algorithm>
#include <climits>
#include <system_error>

namespace zorafind {

map_reader::map_reader(mapped_bytes& bytes, std::size_t block_size, int helpers)
    : bytes_(bytes), block_(static_cast<std::int64_t>(block_size)), end_(bytes.size()) {
    try {
        // The first helper also gives back pages, which costs the window's
        // thread a pause for each when it does it itself.
        for (int i = 0; i < helpers; ++i) helpers_.emplace_back([this, i] { help(i == 0); });
    } catch (const std::system_error&) {
        // The helpers that started serve; without any, fill sets up the pages
        // and gives them back.
    }
}

map_reader::~map_reader() {
    stopping_.store(true);
    window_piece_.store(INT64_MAX);
    window_piece_.notify_all();
    for (auto& helper : helpers_) helper.join();
}

std::int64_t map_reader::fill() {
    const std::int64_t want = std::min(window_ + block_, end_);
    if (want > prepared_to_) prepare_through(want);
    const std::int64_t size = std::min(block_, end_ - window_);
    shown_to_ = std::max(shown_to_, window_ + size);
    return size;
}

void map_reader::prepare_through(std::int64_t want) {
    while (prepared_to_ < std::min(want, end_)) {
        const std::int64_t piece = prepared_to_ / MAP_PIECE;
        const std::int64_t next = std::min(end_, (piece + 1) * MAP_PIECE);
        // Setting up pages that are set up still costs a walk over them.
        const std::int64_t helped = helped_[piece % RING].load(std::memory_order_acquire);
        const bool ready = helped == piece + 1 ||
                           (helped != -(piece + 1) && bytes_.prepare(prepared_to_, next - prepared_to_));
        if (!ready) {
            const std::int64_t now = bytes_.size_now();
            if (now >= 0) end_ = std::max(shown_to_, std::min(end_, now));
        }
        prepared_to_ = next;
    }
    window_piece_.store(window_ / MAP_PIECE, std::memory_order_release);
    window_piece_.notify_all();
    if (helpers_.empty()) release_behind(window_);
}

void map_reader::release_behind(std::int64_t window) {
    // Lines and stops still looked at lie well within MAP_BEHIND of the window.
    while (window - released_to_ >= 2 * MAP_BEHIND) {
        bytes_.release(released_to_, MAP_BEHIND);
        released_to_ += MAP_BEHIND;
    }
}

void map_reader::help(bool releases) {
    const std::int64_t size = bytes_.size();
    for (;;) {
        const std::int64_t piece = next_piece_.fetch_add(1);
        const std::int64_t offset = piece * MAP_PIECE;
        if (offset >= size) return;
        for (std::int64_t at = window_piece_.load(std::memory_order_acquire);;
             at = window_piece_.load(std::memory_order_acquire)) {
            if (stopping_.load()) return;
            if (releases) release_behind(at * MAP_PIECE);
            if (piece - at <= MAP_AHEAD / MAP_PIECE) break;
            window_piece_.wait(at);
        }
        const bool ready = bytes_.prepare(offset, std::min(MAP_PIECE, size - offset));
        helped_[piece % RING].store(ready ? piece + 1 : -(piece + 1), std::memory_order_release);
    }
}

}  // namespace zorafind
