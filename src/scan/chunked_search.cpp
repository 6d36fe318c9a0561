#include "scan/chunked_search.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "scan/byte_source.h"

namespace zorafind {
namespace {

// Where each chunk starts: 0, then the first line start at or after each
// k / chunks of the bytes; a chunk that would hold no line start of its own
// is merged into the one before.
std::vector<std::int64_t> chunk_starts(std::span<const unsigned char> bytes, int chunks) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::vector<std::int64_t> starts{0};
    for (std::int64_t k = 1; k < chunks; ++k) {
        const std::int64_t at = std::max(size / chunks * k, starts.back() + 1);
        if (at >= size) break;
        const void* newline = std::memchr(bytes.data() + at - 1, '\n', static_cast<std::size_t>(size - at + 1));
        if (!newline) break;
        const std::int64_t start = static_cast<const unsigned char*>(newline) - bytes.data() + 1;
        if (start >= size) break;
        starts.push_back(start);
    }
    return starts;
}

// One chunk's bytes as a file: read copies them out. For one pattern's
// lines, search_file starts it again before its first look, which goes
// without exact stops while every line is short enough, and once more at a
// longer line; it does not start it at all when the pattern is too long for
// any line to be short enough. Then its search from there is not the one
// of the whole file, and the chunk ends at once.
class span_source : public byte_source {
public:
    span_source(std::span<const unsigned char> bytes, bool lines) : bytes_(bytes), lines_(lines) {}
    read_result read(unsigned char* dst, std::size_t max) override {
        const std::size_t n = lines_fit() ? std::min(max, bytes_.size() - at_) : 0;
        std::copy_n(bytes_.data() + at_, n, dst);
        at_ += n;
        return {static_cast<std::int64_t>(n), 0};
    }
    std::int64_t expected_size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    bool rewind() override {
        at_ = 0;
        ++rewinds_;
        return true;
    }
    // Whether the chunk's lines come out as in the search of the whole file.
    bool lines_fit() const { return !lines_ || rewinds_ == 1; }

private:
    std::span<const unsigned char> bytes_;
    const bool lines_;
    std::size_t at_ = 0;
    int rewinds_ = 0;
};

// Hands matches on with bases counted from the file's start, not the chunk's.
class shifted_sink : public match_sink {
public:
    shifted_sink(match_sink& sink, std::int64_t shift) : sink_(sink), shift_(shift) {}
    void report_match(bm_pattern& pattern, std::int64_t base, const unsigned char* buffer,
                      std::int64_t end) override {
        sink_.report_match(pattern, base + shift_, buffer, end);
    }

private:
    match_sink& sink_;
    std::int64_t shift_;
};

struct chunk_result {
    bool done = false;
    bool found = false;
    bool line_too_long = false;
};

// What the searching threads and the handing-over thread share; every
// field is touched only under mutex.
struct chunk_queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<chunk_result> results;
    std::size_t next = 0;    // the next chunk a thread takes
    std::size_t handed = 0;  // chunks handed over
    bool stopping = false;
};

// What every chunk's search shares; read only while chunks are searched.
struct chunk_job {
    const std::vector<bm_pattern>& patterns;
    std::span<const unsigned char> bytes;
    const std::vector<std::int64_t>& starts;
    scan_mode mode;
    std::size_t block_size;
    chunk_sinks& sinks;
};

// Searches chunks, one at a time, with its own copy of the patterns and
// its own read area.
class chunk_searcher {
public:
    explicit chunk_searcher(const chunk_job& job)
        : job_(job), patterns_(job.patterns), area_size_(read_area_size(job.block_size)),
          area_(new unsigned char[area_size_]) {}

    chunk_result search(std::size_t k) {
        const auto from = static_cast<std::size_t>(job_.starts[k]);
        const std::size_t to =
            k + 1 < job_.starts.size() ? static_cast<std::size_t>(job_.starts[k + 1]) : job_.bytes.size();
        const scan_mode mode = job_.mode;
        span_source source(job_.bytes.subspan(from, to - from), !mode.counting && !mode.status_only && !mode.list_only);
        shifted_sink sink(job_.sinks.sink_for(k), job_.starts[k]);
        const scan_outcome outcome =
            search_file(patterns_, source, sink, mode, job_.block_size, {area_.get(), area_size_});
        return {true, outcome.found, !source.lines_fit()};
    }

private:
    const chunk_job job_;
    std::vector<bm_pattern> patterns_;
    const std::size_t area_size_;
    // Not cleared: a small chunk touches only the pages it is read into.
    const std::unique_ptr<unsigned char[]> area_;
};

// Takes chunks in order, no further than ahead past those handed over, and
// searches each, until none is left or the search stops.
void search_chunks(const chunk_job& job, std::size_t ahead, chunk_queue& queue) {
    chunk_searcher searcher(job);
    const std::size_t chunks = job.starts.size();
    for (;;) {
        std::size_t k;
        {
            std::unique_lock lock(queue.mutex);
            queue.changed.wait(lock, [&] {
                return queue.stopping || queue.next >= chunks || queue.next < queue.handed + ahead;
            });
            if (queue.stopping || queue.next >= chunks) return;
            k = queue.next++;
        }
        const chunk_result result = searcher.search(k);
        std::lock_guard lock(queue.mutex);
        queue.results[k] = result;
        queue.changed.notify_all();
    }
}

// Starts up to count threads that search chunks; fewer when no more can
// start.
std::vector<std::thread> start_searching(std::size_t count, const chunk_job& job, std::size_t ahead,
                                         chunk_queue& queue) {
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 0; i < count; ++i) threads.emplace_back(search_chunks, std::cref(job), ahead, std::ref(queue));
    } catch (const std::system_error&) {
    }
    return threads;
}

// A count per chunk, each written by the thread that searches the chunk.
class counting_sinks : public chunk_sinks {
public:
    explicit counting_sinks(std::size_t chunks) : sinks_(chunks) {}
    match_sink& sink_for(std::size_t chunk) override { return sinks_[chunk]; }
    void chunk_done(std::size_t chunk) override { total += sinks_[chunk].count; }
    std::int64_t total = 0;

private:
    // Counts, and leaves the pattern just after the match, as the reporter
    // does in count mode.
    struct counting_sink : match_sink {
        void report_match(bm_pattern& pattern, std::int64_t, const unsigned char*, std::int64_t) override {
            pattern.match_pending = false;
            ++count;
        }
        std::int64_t count = 0;
    };
    std::vector<counting_sink> sinks_;
};

}  // namespace

chunked_outcome search_in_chunks(const std::vector<bm_pattern>& patterns, std::span<const unsigned char> bytes,
                                 scan_mode mode, const chunk_plan& plan, chunk_sinks& sinks) {
    assert(plan.chunks >= 1 && plan.threads >= 1 && plan.ahead >= 1 && plan.block_size >= 2);
    assert(mode.counting || mode.status_only || mode.list_only || patterns.size() == 1);
    const std::vector<std::int64_t> starts = chunk_starts(bytes, plan.chunks);
    const auto ahead = static_cast<std::size_t>(plan.threads) * static_cast<std::size_t>(plan.ahead);
    chunk_queue queue;
    queue.results.resize(starts.size());
    const chunk_job job{patterns, bytes, starts, mode, plan.block_size, sinks};
    std::vector<std::thread> threads =
        start_searching(std::min(static_cast<std::size_t>(plan.threads), starts.size()), job, ahead, queue);
    // Searches here when no thread could start.
    std::optional<chunk_searcher> here;
    if (threads.empty()) here.emplace(job);
    chunked_outcome outcome;
    const bool first_match_ends = mode.status_only || mode.list_only;
    for (std::size_t k = 0; k < starts.size() && !(first_match_ends && outcome.found); ++k) {
        chunk_result result;
        if (here) {
            result = here->search(k);
        } else {
            std::unique_lock lock(queue.mutex);
            queue.changed.wait(lock, [&] { return queue.results[k].done; });
            result = queue.results[k];
        }
        if (result.line_too_long) {
            outcome.line_too_long = true;
            break;
        }
        sinks.chunk_done(k);
        outcome.found = outcome.found || result.found;
        outcome.handed = k + 1;
        std::lock_guard lock(queue.mutex);
        queue.handed = k + 1;
        queue.changed.notify_all();
    }
    {
        std::lock_guard lock(queue.mutex);
        queue.stopping = true;
        queue.changed.notify_all();
    }
    for (auto& thread : threads) thread.join();
    return outcome;
}

chunked_count count_in_chunks(const std::vector<bm_pattern>& patterns, std::span<const unsigned char> bytes,
                              const chunk_plan& plan) {
    scan_mode mode;
    mode.counting = true;
    counting_sinks sinks(static_cast<std::size_t>(plan.chunks));
    const chunked_outcome outcome = search_in_chunks(patterns, bytes, mode, plan, sinks);
    return {sinks.total, outcome.found};
}

}  // namespace zorafind
