/*
 * Keeps the bytes not yet dropped between window_ and filled_ in area_. When fill finds less than
 * a block of them before the input's end, it moves them and reads on behind them until the block
 * is full, the input ends or, from a live source, a newline comes.
 */
#include "scan/block_reader.h"

#include <algorithm>
#include <cstring>

#include "scan/search_file.h"

namespace zorafind {

block_reader::block_reader(byte_source& source, std::size_t block_size, std::span<unsigned char> area,
                           match_sink& sink)
    : source_(source), sink_(sink), live_(source.live()), area_(area.data()),
      size_(static_cast<std::int64_t>(area.size())), block_(static_cast<std::int64_t>(block_size)),
      read_at_(aligned_read_position()) {}

std::int64_t block_reader::aligned_read_position() const {
    if (size_ < 2 * block_ + static_cast<std::int64_t>(MEMORY_PAGE_SIZE)) return 0;
    // With pages of 4096 and a block of 20480, an area 16 bytes past a page boundary gives 20480 +
    // 4080 = 24560.
    const auto address = reinterpret_cast<std::uintptr_t>(area_) + static_cast<std::uintptr_t>(block_);
    return block_ + static_cast<std::int64_t>((MEMORY_PAGE_SIZE - address % MEMORY_PAGE_SIZE) % MEMORY_PAGE_SIZE);
}

void block_reader::refill() {
    const std::int64_t kept = filled_ - window_;
    // fill comes here with kept below block_, so a nonzero read_at_ has the moved bytes end
    // exactly there.
    const std::int64_t to = std::max<std::int64_t>(0, read_at_ - kept);
    std::memmove(area_ + to, area_ + window_, static_cast<std::size_t>(kept));
    window_ = to;
    filled_ = to + kept;
    if (live_) return read_to_a_newline();
    while (filled_ - window_ < block_ && !ended_) read_once(size_ - filled_);
}

void block_reader::read_to_a_newline() {
    std::int64_t unseen = window_;  // first byte not yet looked at for a newline
    const auto newline_came = [&] {
        const auto* found = std::memchr(area_ + unseen, '\n', static_cast<std::size_t>(filled_ - unseen));
        unseen = filled_;
        return found != nullptr;
    };
    do {
        if (sink_.holds_reported() && source_.read_may_wait()) sink_.flush_reported();
        // Never asks for 0 bytes, since the window is short of a block here; a count of 0 would
        // pass for the end.
        read_once(block_ - (filled_ - window_));
    } while (!ended_ && filled_ - window_ < block_ && !newline_came());
}

void block_reader::read_once(std::int64_t max) {
    const read_result got = source_.read(area_ + filled_, static_cast<std::size_t>(max));
    filled_ += got.count;
    error_ = got.error;
    ended_ = got.error != 0 || got.count == 0;
}

}  // namespace zorafind
