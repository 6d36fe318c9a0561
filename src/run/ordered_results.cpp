/*
 * Encodes events into byte strings and passes them from workers to the consumer through one slot
 * per item, under one mutex. put charges the worker for its pieces; take refunds the same cost and
 * wakes waiting workers. Slots leave only at the front, which keeps head_ the number of the first.
 */
#include "run/ordered_results.h"

#include <algorithm>
#include <cassert>

namespace zorafind {

void append_event(std::string& piece, std::uint8_t kind, std::string_view bytes) {
    assert(bytes.size() <= UINT32_MAX);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    piece.push_back(static_cast<char>(kind));
    // Low byte first, as for_each_event reads it: size 300 gives 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) piece.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    piece.append(bytes);
}

void extend_last_event(std::string& piece, std::size_t at, std::string_view more) {
    piece.append(more);
    // A 3-byte event at 0 extended by 2 leaves piece 10 long: 10 - 0 - 5 = 5.
    const std::size_t size = piece.size() - at - encoded_size(0);
    assert(size <= UINT32_MAX);
    for (int i = 0; i < 4; ++i) piece[at + 1 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

void ordered_results::add(std::size_t worker, result_piece& piece) {
    assert(worker < held_.size() && piece.item >= head_);
    const std::size_t at = piece.item - head_;
    // Items may come ahead of the head: with head_ 3, item 5 needs three slots.
    if (slots_.size() <= at) slots_.resize(at + 1);
    item_slot& slot = slots_[at];
    assert(!slot.ended);
    slot.worker = worker;
    slot.ended = piece.last;
    held_[worker] += cost(piece.bytes);
    held_total_ += cost(piece.bytes);
    slot.pieces.push_back(std::move(piece.bytes));
}

void ordered_results::put(std::size_t worker, std::vector<result_piece>& pieces) {
    std::unique_lock lock(mutex_);
    for (result_piece& piece : pieces) add(worker, piece);
    pieces.clear();
    peak_held_ = std::max(peak_held_, held_total_);
    if (consumer_waiting_ && next_ready()) piece_ready_.notify_one();
    // The pieces are already in their slots, so the consumer can lower this charge during the
    // wait.
    if (held_[worker] <= budget_) return;
    ++workers_waiting_;
    pieces_taken_.wait(lock, [&] { return held_[worker] <= budget_; });
    --workers_waiting_;
}

void ordered_results::take(std::vector<result_piece>& taken, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
        consumer_waiting_ = true;
        piece_ready_.wait(lock, [&] { return next_ready(); });
        consumer_waiting_ = false;
    }
    bool any = false;
    while (next_ready()) {
        item_slot& slot = slots_.front();
        result_piece piece{head_, std::move(slot.pieces[slot.first++]), false};
        if (slot.first == slot.pieces.size()) {
            slot.pieces.clear();
            slot.first = 0;
        }
        held_[slot.worker] -= cost(piece.bytes);
        held_total_ -= cost(piece.bytes);
        // An item not yet ended keeps its emptied slot for later pieces.
        piece.last = slot.ended && slot.pieces.empty();
        if (piece.last) {
            slots_.pop_front();
            ++head_;
        }
        taken.push_back(std::move(piece));
        any = true;
    }
    // Wakes all, since each worker checks its own charge and a single one woken might still be
    // over budget.
    if (any && workers_waiting_ > 0) pieces_taken_.notify_all();
}

std::size_t ordered_results::peak_held() const {
    std::lock_guard lock(mutex_);
    return peak_held_;
}

}  // namespace zorafind
