#include "scan/map_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/signals.h"
#include "scan/match_line.h"

namespace zorafind {

map_reader::map_reader(mapped_bytes& bytes, std::size_t block_size, int helpers)
    : bytes_(bytes), block_(static_cast<std::int64_t>(block_size)), end_(bytes.size()) {
    try {
        for (int i = 0; i < helpers; ++i)
            helpers_.emplace_back([this] {
                platform::block_handled_signals();
                help();
            });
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
    if (const std::int64_t lost = bytes_.lost_from(); lost < end_) end_at_loss(lost);
    return std::min(block_, end_ - window_);
}

void map_reader::end_at_loss(std::int64_t lost) {
    // Bytes past the data's end now, if the window showed any, were zeros
    // (the rest of the page where a shorter file ends now): the window ends
    // there, with fewer bytes than it kept if need be.
    const std::int64_t now = bytes_.size_now();
    const std::int64_t end = now >= 0 ? std::min(lost, now) : lost;
    end_ = std::max(window_, std::min(end_, end));
    error_ = bytes_.error_at(lost);
}

void map_reader::prepare_through(std::int64_t want) {
    while (prepared_to_ < std::min(want, end_)) {
        const std::int64_t piece = prepared_to_ / MAP_PIECE;
        const std::int64_t next = std::min(end_, (piece + 1) * MAP_PIECE);
        // Setting up pages that are set up still costs a walk over them.
        if (helped_[piece % RING].load(std::memory_order_acquire) != piece + 1)
            bytes_.prepare(prepared_to_, next - prepared_to_);
        prepared_to_ = next;
    }
    window_piece_.store(window_ / MAP_PIECE, std::memory_order_release);
    window_piece_.notify_all();
    // The helpers give back pages, which costs this thread a pause for each
    // when it does it itself; it does so only where they fall behind.
    release_behind(window_, helpers_.empty() ? MAP_BEHIND : 4 * MAP_BEHIND);
}

void map_reader::release_behind(std::int64_t window, std::int64_t slack) {
    // Lines and stops still looked at lie well within MAP_BEHIND of the window.
    std::int64_t from = released_to_.load();
    while (window - from >= slack + MAP_BEHIND) {
        if (!released_to_.compare_exchange_weak(from, from + MAP_BEHIND)) continue;
        bytes_.release(from, MAP_BEHIND);
        from += MAP_BEHIND;
    }
}

void map_reader::help() {
    const std::int64_t size = bytes_.size();
    for (;;) {
        const std::int64_t piece = next_piece_.fetch_add(1);
        const std::int64_t offset = piece * MAP_PIECE;
        if (offset >= size) return;
        std::int64_t at = window_piece_.load(std::memory_order_acquire);
        for (;; at = window_piece_.load(std::memory_order_acquire)) {
            if (stopping_.load()) return;
            release_behind(at * MAP_PIECE, MAP_BEHIND);
            if (piece - at <= MAP_AHEAD / MAP_PIECE) break;
            window_piece_.wait(at);
        }
        // A piece the window has passed was set up by fill, and perhaps
        // given back since.
        if (piece < at) continue;
        bytes_.prepare(offset, std::min(MAP_PIECE, size - offset));
        helped_[piece % RING].store(piece + 1, std::memory_order_release);
    }
}

std::int64_t mapped_line_sink::data_end() {
    const std::int64_t now = bytes_.size_now();
    const std::int64_t lost = bytes_.lost_from();
    return now >= 0 ? std::min(now, lost) : lost;
}

unsigned char* mapped_line_sink::room_for(std::int64_t bytes) {
    const auto size = static_cast<std::size_t>(bytes);
    if (size > room_size_) {
        room_size_ = std::max(size, 2 * room_size_);
        // Zeroed: match_line may look at bytes before a copy in passing,
        // and so reads none that were never set.
        room_.reset(new unsigned char[room_size_]());
    }
    return room_.get();
}

namespace {

// Whether bytes hold pattern's occurrence that ends before its resume_pos,
// as the search compares it.
bool holds_match(const bm_pattern& pattern, const unsigned char* bytes) {
    const unsigned char* const at = bytes + pattern.resume_pos - pattern.length;
    for (std::int64_t i = 0; i < pattern.length; ++i)
        if (fold_byte(at[i], pattern.fold_case) != static_cast<unsigned char>(pattern.text[i])) return false;
    return true;
}

// Where position 0 of a copy lies whose position from is at: the copy is
// read through it at positions near from only. Worked out as a number, as
// the address itself may lie outside the room.
const unsigned char* copy_origin(const unsigned char* at, std::int64_t from) {
    return reinterpret_cast<const unsigned char*>(reinterpret_cast<std::uintptr_t>(at) -
                                                  static_cast<std::uintptr_t>(from));
}

}  // namespace

std::int64_t mapped_line_sink::report_match(const bm_pattern& pattern, std::int64_t base,
                                            const unsigned char* buffer, std::int64_t end) {
    if (!prints_lines_) return sink_.report_match(pattern, base, buffer, end);
    const line_span line = match_line(buffer, pattern.resume_pos - 1, end);
    // Positions, the verdict included, mean the same in the copy as in
    // buffer; the newline before the line goes along, so that the sink
    // finds the line's start where it is, and the room before it covers
    // what the sink's match_line reads back. Each line is copied to the
    // start of the room, which stays in the cache: at its place in the
    // block, the copies of a block's lines would take as many bytes as it.
    const std::int64_t from = line.start > 0 ? line.start - 1 : 0;
    const auto bytes = static_cast<std::size_t>(line.last + 1 - from);
    const std::int64_t before = line_lookup_reach(line.start, pattern.resume_pos - 1);
    unsigned char* const room = room_for(before + line.last + 1 - from) + before;
    std::memcpy(room, buffer + from, bytes);
    const unsigned char* const copy = copy_origin(room, from);
    std::int64_t last = line.last;
    // Bytes rewritten between the search and the copy: the line taken
    // no longer holds the match, so it is not the line that matched.
    if (!holds_match(pattern, copy)) return line.last + 1;
    // Bytes gone read as zeros; other bytes are the data's as they were
    // when taken.
    if (std::memchr(room, 0, bytes)) {
        const std::int64_t data_end = this->data_end();
        if (base + pattern.resume_pos > data_end) return line.last + 1;
        last = std::min(last, data_end - 1 - base);
    }
    return sink_.report_match(pattern, base, copy, last);
}

}  // namespace zorafind
