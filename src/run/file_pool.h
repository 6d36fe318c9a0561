#pragma once
// Items (found files) searched on a fixed set of worker threads, their output
// recorded as events and handed back to the calling thread in item order.
//
// The caller adds items in order and closes the list when no more will come;
// each worker takes the next untaken items and runs search(worker, item,
// writer), which records the item's output through writer. The caller takes
// the output back with replay_some, in item order, also the pieces of an
// item that is still being searched as they are handed over. Each worker
// holds at most BUDGET bytes of output the caller has not replayed (plus one
// piece); beyond that it waits.
//
// Besides, the caller may hand out work to do ahead, before the items it
// serves are known: a worker with no item to take runs ahead(worker, work)
// on the next of those. Such work must never wait for the caller or for
// items.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/signals.h"
#include "run/ordered_results.h"

namespace zorafind {

// What one worker hands over: pieces are kept until a piece of output
// fills, or the worker's turn with the items it took ends, and then handed
// over together, so that many small items cost one hand-over.
class worker_outbox {
public:
    worker_outbox(ordered_results& results, std::size_t worker) : results_(results), worker_(worker) {}

    // Keeps piece; hands over everything kept when it is not its item's last
    // piece (whose bytes must not wait) or what is kept has grown large.
    void keep(result_piece piece);
    void hand_over() {
        if (!kept_.empty()) results_.put(worker_, kept_);
        kept_bytes_ = 0;
    }

private:
    ordered_results& results_;
    const std::size_t worker_;
    std::vector<result_piece> kept_;
    std::size_t kept_bytes_ = 0;
};

// Records one item's output on a worker.
class result_writer : public event_sink {
public:
    // Pieces are handed over once they hold this many bytes.
    static constexpr std::size_t PIECE_SIZE = 64 * 1024;

    result_writer(worker_outbox& outbox, std::size_t item) : outbox_(outbox), item_(item) {}

    void add(std::uint8_t kind, std::string_view bytes) override {
        append_event(piece_, kind, bytes);
        hand_over_full_piece();
    }
    // Adds events as append_event encoded them.
    void add_encoded(std::string_view events) {
        piece_.append(events);
        hand_over_full_piece();
    }
    // The rest of the output; the item is complete.
    void finish() { outbox_.keep({item_, std::exchange(piece_, {}), true}); }

private:
    void hand_over_full_piece() {
        if (piece_.size() >= PIECE_SIZE) outbox_.keep({item_, std::exchange(piece_, {}), false});
    }

    worker_outbox& outbox_;
    const std::size_t item_;
    std::string piece_;
};

inline void worker_outbox::keep(result_piece piece) {
    kept_bytes_ += piece.bytes.size();
    const bool urgent = !piece.last || kept_bytes_ >= result_writer::PIECE_SIZE;
    kept_.push_back(std::move(piece));
    if (urgent) hand_over();
}

template <class Item, class Ahead = Item>
class file_pool {
public:
    using search_function = std::function<void(std::size_t worker, const Item& item, result_writer& writer)>;
    using ahead_function = std::function<void(std::size_t worker, const Ahead& work)>;

    // Untaken output each worker may hold.
    static constexpr std::size_t BUDGET = 2 * 1024 * 1024;

    // Starts up to threads workers that wait for items: as many as the
    // system lets it start (see started).
    file_pool(std::size_t threads, search_function search, std::size_t budget = BUDGET)
        : file_pool(threads, std::move(search), {}, budget) {}
    file_pool(std::size_t threads, search_function search, ahead_function ahead, std::size_t budget = BUDGET)
        : search_(std::move(search)), ahead_(std::move(ahead)), results_(threads, budget) {
        assert(threads >= 1);
        workers_.reserve(threads);
        try {
            for (std::size_t w = 0; w < threads; ++w)
                workers_.emplace_back([this, w] {
                    platform::block_handled_signals();
                    work(w);
                });
        } catch (const std::system_error&) {
            // Out of threads or of address space for their stacks: the
            // workers started are enough.
        }
    }

    // How many workers started; with none, no item would be searched.
    std::size_t started() const { return workers_.size(); }

    // How many workers wait for work now; from any thread, and out of date
    // as soon as it is read.
    int idle_workers() const { return idle_.load(std::memory_order_relaxed); }
    // Whether work waits that no worker has taken yet.
    bool work_waiting() {
        std::lock_guard lock(mutex_);
        return work_left();
    }

    // Closes the list and waits for the workers, which end once every item
    // was searched. Items not replayed by then must not hold more output
    // than the budgets allow, or this waits for ever: replay them first.
    ~file_pool() {
        close();
        for (auto& worker : workers_) worker.join();
    }

    file_pool(const file_pool&) = delete;
    file_pool& operator=(const file_pool&) = delete;

    // Appends items, in order, after those added before.
    void add(std::vector<Item> items) {
        {
            std::lock_guard lock(mutex_);
            assert(!closed_);
            for (auto& item : items) items_.push_back(std::move(item));
        }
        items_added_.notify_one();
    }

    // Appends work to do ahead; requires an ahead function.
    void add_ahead(std::vector<Ahead> work) {
        assert(ahead_);
        {
            std::lock_guard lock(mutex_);
            for (auto& w : work) ahead_work_.push_back(std::move(w));
        }
        items_added_.notify_one();
    }

    // The work ahead that no worker has taken yet will not be done.
    void drop_ahead() {
        std::lock_guard lock(mutex_);
        ahead_work_.clear();
    }

    // No more items will come; workers end when the list runs out.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        items_added_.notify_all();
    }

    // Passes the events of the items to visit(kind, bytes) in item order,
    // as far as their workers have handed them over, waiting for more first
    // when wait is set (there must be some to come then: an item added and
    // not passed on whole). Returns how many items were passed on whole.
    template <class Visit>
    std::size_t replay_some(Visit&& visit, bool wait) {
        taken_.clear();
        results_.take(taken_, wait);
        std::size_t ended = 0;
        for (const result_piece& piece : taken_) {
            for_each_event(piece.bytes, visit);
            ended += piece.last;
        }
        return ended;
    }

    std::size_t peak_held() const { return results_.peak_held(); }

private:
    // The next untaken items, a share of those there so that every worker
    // gets some, and the number of the first; or, when there is no item to
    // take, a share of the work to do ahead. Waits for one; none once the
    // list is closed and all was taken. Items stay where they are in the
    // deque while later ones are added.
    //
    // Adding wakes one worker, and a worker that leaves work behind wakes
    // the next, so that the thread adding does not wake them all itself.
    struct item_run {
        std::size_t first = 0;
        std::vector<const Item*> items;
        std::vector<Ahead> ahead;
    };
    void next_items(item_run& run) {
        std::unique_lock lock(mutex_);
        idle_.fetch_add(1, std::memory_order_relaxed);
        items_added_.wait(lock, [&] { return work_left() || closed_; });
        idle_.fetch_sub(1, std::memory_order_relaxed);
        run.items.clear();
        run.ahead.clear();
        if (next_ == items_.size() && !ahead_work_.empty()) {
            const std::size_t count = std::clamp<std::size_t>(ahead_work_.size() / workers_.size(), 1, MAX_RUN);
            for (std::size_t i = 0; i < count; ++i) {
                run.ahead.push_back(std::move(ahead_work_.front()));
                ahead_work_.pop_front();
            }
        } else {
            const std::size_t share = (items_.size() - next_) / (4 * workers_.size());
            const std::size_t count = std::clamp<std::size_t>(share, next_ < items_.size() ? 1 : 0, MAX_RUN);
            run.first = next_;
            for (; run.items.size() < count; ++next_) run.items.push_back(&items_[next_]);
        }
        const bool more = work_left();
        lock.unlock();
        if (more) items_added_.notify_one();
    }
    bool work_left() const { return next_ < items_.size() || !ahead_work_.empty(); }

    // A worker's loop: the items are searched in their order, each begun
    // only after every earlier one was, as ordered_results needs.
    void work(std::size_t worker) {
        worker_outbox outbox(results_, worker);
        item_run run;
        for (next_items(run); !run.items.empty() || !run.ahead.empty(); next_items(run)) {
            for (const Ahead& work : run.ahead) ahead_(worker, work);
            for (std::size_t i = 0; i < run.items.size(); ++i) {
                result_writer writer(outbox, run.first + i);
                search_(worker, *run.items[i], writer);
                writer.finish();
            }
            outbox.hand_over();
        }
    }

    // The most items a worker takes at a time.
    static constexpr std::size_t MAX_RUN = 32;

    const search_function search_;
    const ahead_function ahead_;
    ordered_results results_;
    std::mutex mutex_;
    std::condition_variable items_added_;
    std::deque<Item> items_;
    std::size_t next_ = 0;
    std::vector<result_piece> taken_;
    std::deque<Ahead> ahead_work_;
    bool closed_ = false;
    std::atomic<int> idle_{0};
    std::vector<std::thread> workers_;
};

}  // namespace zorafind
