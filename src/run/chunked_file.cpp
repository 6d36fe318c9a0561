#include "run/chunked_file.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "run/file_pool.h"
#include "run/ordered_results.h"
#include "run/out_of_memory.h"
#include "run/recorded_output.h"
#include "scan/chunked_search.h"
#include "scan/search_limits.h"

namespace zorafind {
namespace {

// What the chunks not written out yet hold, held to a budget: the search of
// a chunk waits while it is passed, unless the chunk is the next to be
// written out (which frees what it holds) or no more are. The pieces of
// the chunks written out are kept for the chunks searched next, as far as
// the budget would hold them: fresh ones cost a page fault for each page
// they fill. Every member function takes the lock; take_piece comes from
// the searching threads, the others from the thread that writes out.
class held_output {
public:
    // What a chunk costs beside its events, so that chunks without output
    // count too.
    static constexpr std::size_t CHUNK_COST = 256;
    // The room of the pieces kept for use again.
    static constexpr std::size_t PIECE = 64 * 1024;

    explicit held_output(std::size_t budget) : budget_(budget) {}

    // A piece for chunk with at least room bytes of room, charged to it
    // as add charges: one kept, when room is PIECE.
    std::string take_piece(std::size_t chunk, std::size_t room) {
        std::unique_lock lock(mutex_);
        std::string piece;
        if (room == PIECE && !spares_.empty()) {
            piece = std::move(spares_.back());
            spares_.pop_back();
        } else {
            lock.unlock();
            piece.reserve(room);
            lock.lock();
        }
        charge(lock, chunk, piece.capacity());
        return piece;
    }
    void add(std::size_t chunk, std::size_t bytes) {
        std::unique_lock lock(mutex_);
        charge(lock, chunk, bytes);
    }
    // Keeps the pieces of PIECE bytes of room, emptied, for take_piece.
    void give_back(std::vector<std::string>& pieces) {
        std::lock_guard lock(mutex_);
        for (std::string& piece : pieces) {
            if (piece.capacity() != PIECE || spares_.size() >= budget_ / PIECE) continue;
            piece.clear();
            spares_.push_back(std::move(piece));
        }
    }
    void written(std::size_t chunk, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        next_ = chunk + 1;
        room_.notify_all();
    }
    // A chunk's output made before it was searched again is dropped.
    void dropped(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        room_.notify_all();
    }
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        room_.notify_all();
    }

private:
    void charge(std::unique_lock<std::mutex>& lock, std::size_t chunk, std::size_t bytes) {
        held_ += bytes;
        room_.wait(lock, [&] { return held_ <= budget_ || chunk == next_ || ended_; });
    }

    const std::size_t budget_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t held_ = 0;
    std::size_t next_ = 0;  // the chunk to be written out next
    bool ended_ = false;
    std::vector<std::string> spares_;  // pieces kept, empty, of PIECE bytes of room
};

// One chunk's events, appended to pieces that are charged to held as they
// are made (a lock per event would have the threads wait on each other),
// so that what is charged is what the pieces take. Where the port the
// events go to cannot pause (merged), the standard output bytes in a row
// make one event, and the lines told between other events one count, told
// after them: the thread that writes them out makes a few large writes
// instead of some calls for each line.
class recorded_events : public event_sink {
public:
    static constexpr std::size_t FIRST_PIECE = 4096;
    static constexpr std::size_t PIECE = held_output::PIECE;

    recorded_events(held_output& held, std::size_t chunk, bool merged)
        : held_(held), chunk_(chunk), merged_(merged) {}
    ~recorded_events() { held_.give_back(pieces_); }
    recorded_events(const recorded_events&) = delete;
    recorded_events& operator=(const recorded_events&) = delete;
    void add(std::uint8_t kind, std::string_view event) override {
        if (merged_ && kind == LINES_WRITTEN) return count_lines(event);
        if (merged_ && kind == STDOUT_BYTES && extends_last(event.size()))
            return extend_last_event(pieces_.back(), last_stdout_, event);
        if (kind != STDOUT_BYTES) tell_lines();
        append(kind, event);
        if (kind == STDOUT_BYTES) last_stdout_ = pieces_.back().size() - encoded_size(event.size());
    }
    bool empty() const { return pieces_.empty() && lines_ == 0; }
    void replay(output_port& port) const {
        for (const std::string& piece : pieces_)
            for_each_event(piece, [&](std::uint8_t kind, std::string_view event) { replay_event(port, kind, event); });
        if (lines_ > 0) port.lines_written(lines_);
    }
    std::size_t charged = 0;  // to held

private:
    static constexpr std::size_t NO_EVENT = SIZE_MAX;

    void append(std::uint8_t kind, std::string_view event) {
        const std::size_t size = encoded_size(event.size());
        if (pieces_.empty() || pieces_.back().size() + size > pieces_.back().capacity()) {
            pieces_.push_back(held_.take_piece(chunk_, std::max(size, pieces_.empty() ? FIRST_PIECE : PIECE)));
            charged += pieces_.back().capacity();
        }
        last_stdout_ = NO_EVENT;
        append_event(pieces_.back(), kind, event);
    }
    // Whether the last event is standard output bytes that size more fit
    // after in its piece.
    bool extends_last(std::size_t size) const {
        return last_stdout_ != NO_EVENT && pieces_.back().size() + size <= pieces_.back().capacity();
    }
    void count_lines(std::string_view event) {
        int count = 0;
        std::memcpy(&count, event.data(), sizeof count);
        if (lines_ > INT_MAX - count) tell_lines();
        lines_ += count;
    }
    // The lines counted so far as one event, where they go before another.
    void tell_lines() {
        if (lines_ == 0) return;
        const int count = std::exchange(lines_, 0);
        char bytes[sizeof count];
        std::memcpy(bytes, &count, sizeof count);
        append(LINES_WRITTEN, std::string_view(bytes, sizeof bytes));
    }

    held_output& held_;
    const std::size_t chunk_;
    const bool merged_;
    std::vector<std::string> pieces_;
    std::size_t last_stdout_ = NO_EVENT;  // where in the last piece its last event, standard output bytes, starts
    int lines_ = 0;                       // told since the last event, when merged
};

// One chunk's output, recorded by a reporter of its own. Whether the file's
// header goes before the chunk's first line is known only when the chunks
// before it are written out, so that first report is recorded twice while
// the header is pending: with the header and without.
class chunk_output : public match_sink {
public:
    chunk_output(const run_options& options, bool stdout_is_terminal, const file_state& file, held_output& held,
                 std::size_t chunk, bool merged)
        : name_(file.current_name), header_pending_(file.header_pending),
          prints_lines_(!options.count_only && !options.list_only), with_header_(held, chunk, merged),
          first_(held, chunk, merged), rest_(held, chunk, merged), reporter_(options, port_, stdout_is_terminal) {
        port_.record_into(first_);
        reporter_.start_file({name_, false});
    }

    std::int64_t report_match(const bm_pattern& pattern, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override {
        if (reported_) return reporter_.report_match(pattern, base, buffer, end);
        reported_ = true;
        if (prints_lines_ && header_pending_) {
            port_.record_into(with_header_);
            reporter_.start_file({name_, true});
            reporter_.report_match(pattern, base, buffer, end);
            reporter_.start_file({name_, false});
            port_.record_into(first_);
        }
        const std::int64_t verdict = reporter_.report_match(pattern, base, buffer, end);
        port_.record_into(rest_);
        return verdict;
    }

    // Writes the chunk's events out through port, the first line under the
    // header unless header_written.
    void write_out(output_port& port, bool header_written) const {
        (header_written || with_header_.empty() ? first_ : with_header_).replay(port);
        rest_.replay(port);
    }

    const run_counters& counters() const { return reporter_.counters(); }
    // What the chunk's events were charged while held.
    std::size_t held() const { return with_header_.charged + first_.charged + rest_.charged; }

private:
    const std::string name_;
    const bool header_pending_;
    const bool prints_lines_;
    recording_port port_;
    recorded_events with_header_;  // the first report under the header
    recorded_events first_;        // the first report
    recorded_events rest_;         // the others
    bool reported_ = false;
    match_reporter reporter_;
};

// The chunks' outputs, each made when its chunk is taken and gone once
// written out, so that only the chunks searched ahead hold theirs; then
// the file's reporter for the rest, searched again from the start.
class chunk_writer : public chunk_sinks {
public:
    chunk_writer(const run_options& options, bool stdout_is_terminal, match_reporter& reporter, output_port& port,
                 std::size_t chunks, std::size_t budget)
        : options_(options), stdout_is_terminal_(stdout_is_terminal), reporter_(reporter), port_(port),
          file_(reporter.file()), header_written_(!file_.header_pending), merged_(!port.may_pause()), held_(budget),
          outputs_(chunks) {}

    match_sink& sink_for(std::size_t chunk) override {
        if (outputs_[chunk]) held_.dropped(held_output::CHUNK_COST + outputs_[chunk]->held());
        held_.add(chunk, held_output::CHUNK_COST);
        outputs_[chunk] = std::make_unique<chunk_output>(options_, stdout_is_terminal_, file_, held_, chunk, merged_);
        return *outputs_[chunk];
    }

    void chunk_done(std::size_t chunk) override {
        const std::unique_ptr<chunk_output> output = std::move(outputs_[chunk]);
        output->write_out(port_, header_written_);
        held_.written(chunk, held_output::CHUNK_COST + output->held());
        const run_counters& counted = output->counters();
        counters.match_count += counted.match_count;
        counters.output_done = counters.output_done || counted.output_done;
        header_written_ = header_written_ || counted.output_done;
    }

    void searches_end() override { held_.end(); }

    // The run ends in the order of its output, after the chunks before.
    void thread_started() override { throw_when_out_of_memory(); }

    match_sink& rest_sink() override {
        reporter_.start_file({file_.current_name, !header_written_});
        return reporter_;
    }

    run_counters counters;  // of the chunks written out

private:
    const run_options& options_;
    const bool stdout_is_terminal_;
    match_reporter& reporter_;
    output_port& port_;
    const file_state file_;
    bool header_written_;
    const bool merged_;  // the chunks' events, as the port cannot pause
    held_output held_;
    std::vector<std::unique_ptr<chunk_output>> outputs_;
};

// Each chunk costs a wake of the thread that writes out and a search set
// up of its own: on two processors, 1 MiB chunks cost a sixth of the time
// printing lines over 1 GB takes. A sixteenth of a thread's share keeps
// the threads' last chunks short beside the whole; at most 16 MiB, so that
// the first output comes soon.
std::int64_t chunk_size_for(std::int64_t file_size, int threads) {
    constexpr std::int64_t CHUNKS_PER_THREAD = 16;
    constexpr std::int64_t LARGEST_CHUNK = 16 * CHUNK_MIN_SIZE;
    return std::clamp(file_size / (CHUNKS_PER_THREAD * threads), CHUNK_MIN_SIZE, LARGEST_CHUNK);
}

}  // namespace

std::optional<chunked_file> search_in_chunks_if_large(byte_source& source, const pattern_set& patterns,
                                                      const run_options& options, scan_mode mode,
                                                      match_reporter& reporter, output_port& port,
                                                      bool stdout_is_terminal, int threads) {
    if (threads < 2 || source.expected_size() < MAP_MIN_SIZE)
        return std::nullopt;
    const std::unique_ptr<mapped_bytes> mapped = source.map();
    if (!mapped) return std::nullopt;
    chunk_plan plan;
    plan.threads = threads;
    plan.block_size = SEARCH_BUF_SIZE;
    plan.chunk_size = chunk_size_for(mapped->size(), threads);
    const auto most_chunks = static_cast<std::size_t>(mapped->size() / plan.chunk_size) + 1;
    // As much as the workers of many files hold for the files in their turn.
    const std::size_t budget = static_cast<std::size_t>(threads) * file_pool<int>::BUDGET;
    chunk_writer writer(options, stdout_is_terminal, reporter, port, most_chunks, budget);
    chunked_file result;
    const chunked_outcome chunked = search_in_chunks(patterns, *mapped, mode, plan, writer);
    if (chunked.out_of_memory) end_out_of_memory();
    result.outcome = chunked.outcome;
    const run_counters rest = reporter.take_counters();
    result.counters.match_count = writer.counters.match_count + rest.match_count;
    result.counters.output_done = writer.counters.output_done || rest.output_done;
    return result;
}

}  // namespace zorafind
