/*
 * Lets workers search listed files early while their results are taken in turn. Each file's state_
 * settles who owns it: begin moves it from UNTAKEN to SEARCHING, finish publishes DONE or
 * GIVEN_UP, and take ends at IN_TURN, with either the kept events or a file left to the caller to
 * search. held_ counts per worker the bytes that begin and room test; finish raises it and take
 * lowers it.
 */
#include "run/searched_ahead.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace zorafind {

void limited_events::add(std::uint8_t kind, std::string_view bytes) {
    if (over_limit_) return;
    if (events_.size() + encoded_size(bytes.size()) > limit_) {
        over_limit_ = true;
        events_ = {};
        return;
    }
    append_event(events_, kind, bytes);
}

searched_ahead::searched_ahead(std::size_t workers, std::size_t budget) : budget_(budget), held_(workers) {}

listed_file& searched_ahead::add(std::string_view directory, std::string_view listed_name) {
    // Only the last directory is compared, so files share its string when they come grouped by
    // directory; the deque keeps earlier strings in place for the directory_ pointers.
    if (directories_.empty() || directories_.back() != directory) directories_.emplace_back(directory);
    if (files_in_last_block_ == last_block_size_) {
        // Blocks grow 16, 32, 64 and so on to 1024: the initial size 0 doubles to 0, which the
        // clamp lifts to 16.
        last_block_size_ = std::clamp(2 * last_block_size_, FIRST_FILE_BLOCK, LARGEST_FILE_BLOCK);
        file_blocks_.emplace_back(new listed_file[last_block_size_]);
        files_in_last_block_ = 0;
    }
    listed_file& file = file_blocks_.back()[files_in_last_block_++];
    file.directory_ = &directories_.back();
    file.listed_name_ = keep_name(listed_name);
    return file;
}

std::string_view searched_ahead::keep_name(std::string_view name) {
    if (name.size() > name_room_) {
        name_room_ = std::max(NAME_BLOCK, name.size());
        name_blocks_.emplace_back(new char[name_room_]);
        name_next_ = name_blocks_.back().get();
    }
    std::copy(name.begin(), name.end(), name_next_);
    const std::string_view kept(name_next_, name.size());
    name_next_ += name.size();
    name_room_ -= name.size();
    return kept;
}

bool searched_ahead::begin(listed_file& file, std::size_t worker) {
    assert(worker < held_.size());
    if (held_[worker].load(std::memory_order_relaxed) >= budget_) return false;
    int untaken = listed_file::UNTAKEN;
    if (!file.state_.compare_exchange_strong(untaken, listed_file::SEARCHING, std::memory_order_acquire))
        return false;
    file.worker_ = static_cast<std::uint32_t>(worker);
    return true;
}

std::size_t searched_ahead::room(std::size_t worker) const {
    // Reserves the file's own cost first: were FILE_COST 100, a worker holding 300 of a budget of
    // 1000 would get 600 for events.
    const std::size_t held = held_[worker].load(std::memory_order_relaxed) + FILE_COST;
    return held < budget_ ? budget_ - held : 0;
}

void searched_ahead::finish(listed_file& file, limited_events& events, const file_tally& tally) {
    assert(file.state_.load(std::memory_order_relaxed) == listed_file::SEARCHING);
    int state = listed_file::GIVEN_UP;
    if (!events.over_limit()) {
        file.events_ = events.take();
        file.tally_ = tally;
        // Added before the store below, so that take cannot subtract this sum first and wrap the
        // unsigned count.
        held_[file.worker_].fetch_add(file.events_.size() + FILE_COST, std::memory_order_relaxed);
        state = listed_file::DONE;
    }
    file.state_.store(state, std::memory_order_release);
    file.state_.notify_all();
}

bool searched_ahead::take(listed_file& file, std::string& events, file_tally& tally) {
    for (;;) {
        int state = file.state_.load(std::memory_order_acquire);
        switch (state) {
        case listed_file::SEARCHING: file.state_.wait(state, std::memory_order_acquire); break;
        case listed_file::DONE:
            events = std::move(file.events_);
            tally = file.tally_;
            held_[file.worker_].fetch_sub(events.size() + FILE_COST, std::memory_order_relaxed);
            file.state_.store(listed_file::IN_TURN, std::memory_order_relaxed);
            return true;
        case listed_file::GIVEN_UP: file.state_.store(listed_file::IN_TURN, std::memory_order_relaxed); return false;
        case listed_file::UNTAKEN:
            // Fails when a worker has just begun the file, or spuriously; the loop then reads the
            // state again.
            if (file.state_.compare_exchange_weak(state, listed_file::IN_TURN, std::memory_order_acquire))
                return false;
            break;
        default: assert(!"a file taken in its turn twice"); return false;
        }
    }
}

}  // namespace zorafind
