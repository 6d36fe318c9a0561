#include "scan/chunked_search.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cpus.h"
#include "scan/match_line.h"
#include "scan/occurrence_index.h"
#include "scan/stop_forecast.h"
#include "scan/thread_tree.h"
#include "scan/skipping_sink.h"

namespace zorafind {
namespace {

// The bytes [from, from + size) of a file's mapping as a mapping of their
// own: what is lost or gone of the file is lost or gone of them. Their
// pages are given back through them, unless another thread gives them
// back (gives_back false).
class chunk_bytes : public mapped_bytes {
public:
    chunk_bytes(mapped_bytes& file, std::int64_t from, std::int64_t size, bool gives_back)
        : file_(file), from_(from), size_(size), gives_back_(gives_back) {}
    const unsigned char* data() const override { return file_.data() + from_; }
    std::int64_t size() const override { return size_; }
    // The chunk's own thread lets its reads bring the pages in: setting them
    // up first on the same thread only adds a walk over them, and threads
    // setting up pages side by side wait on each other's page table locks.
    void prepare(std::int64_t, std::int64_t) override {}
    std::int64_t lost_from() const override { return within(file_.lost_from()); }
    int error_at(std::int64_t offset) override { return file_.error_at(from_ + offset); }
    void release(std::int64_t offset, std::int64_t length) override {
        if (gives_back_) file_.release(from_ + offset, length);
    }
    std::int64_t size_now() override {
        const std::int64_t now = file_.size_now();
        return now < 0 ? -1 : within(now);
    }

private:
    std::int64_t within(std::int64_t file_offset) const { return std::clamp<std::int64_t>(file_offset - from_, 0, size_); }

    mapped_bytes& file_;
    const std::int64_t from_;
    const std::int64_t size_;
    const bool gives_back_;
};

// Bytes of a file's mapping as a source that search_file searches where they
// lie, however few: it says it expects at least MAP_MIN_SIZE bytes, and
// reads deliver nothing. Searching one pattern's lines, search_file starts
// it again before its first look, which goes without exact stops while
// every line is short enough, and once more at a longer line; it does not
// start it at all when the pattern is too long for any line to be short
// enough. Then its search from there is not the one of the whole file,
// and the bytes do not map: the search ends at once. Made not to start
// again (rewinds false), it is searched once, with exact stops. Made not to
// give back pages (gives_back false), it leaves that to another thread.
class mapped_part : public byte_source {
public:
    mapped_part(mapped_bytes& file, std::int64_t from, std::int64_t size, bool lines, bool rewinds,
                bool gives_back = true)
        : file_(file), from_(from), size_(size), lines_(lines), rewinds_(rewinds), gives_back_(gives_back) {}
    read_result read(unsigned char*, std::size_t) override { return {}; }
    std::int64_t expected_size() const override { return std::max(size_, MAP_MIN_SIZE); }
    std::unique_ptr<mapped_bytes> map() override {
        if (!lines_fit()) return nullptr;
        return std::make_unique<chunk_bytes>(file_, from_, size_, gives_back_);
    }
    bool rewind() override {
        ++rewound_;
        return rewinds_;
    }
    // Whether the lines come out as in the search of the whole file.
    bool lines_fit() const { return !lines_ || !rewinds_ || rewound_ == 1; }

private:
    mapped_bytes& file_;
    const std::int64_t from_;
    const std::int64_t size_;
    const bool lines_;
    const bool rewinds_;
    const bool gives_back_;
    int rewound_ = 0;
};

bool prints_lines(scan_mode mode) { return !mode.counting && !mode.status_only && !mode.list_only; }

// Hands matches on with bases counted from the file's start, not the
// chunk's, and counts them.
class shifted_sink : public match_sink {
public:
    shifted_sink(match_sink& sink, std::int64_t shift) : sink_(sink), shift_(shift) {}
    std::int64_t report_match(const bm_pattern& pattern, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override {
        ++count;
        return sink_.report_match(pattern, base + shift_, buffer, end);
    }
    std::int64_t count = 0;

private:
    match_sink& sink_;
    const std::int64_t shift_;
};

struct chunk_result {
    bool done = false;
    std::int64_t end = 0;         // where the chunk ends (before the data shrank)
    scan_outcome outcome;
    bool line_too_long = false;
    bool cut = false;             // the data ended before the chunk's end
    std::int64_t matches = 0;     // handed to the chunk's sink
    bool out_of_memory = false;   // its search failed to allocate
};

// What the searching threads and the handing-over thread share; every
// field is touched only under mutex. The handing-over thread waits for a
// chunk's result (changed), the searching threads for chunks to be handed
// over (handed).
struct chunk_queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable handed;
    std::vector<chunk_result> results;
    std::size_t next = 0;          // the next chunk a thread takes
    std::int64_t handed_end = 0;   // where the chunks handed over end
    std::int64_t released = 0;     // the pages before this were given back, or are being
    bool stopping = false;
};

// The pages of the chunks handed over are given back in steps of this many
// bytes: each time, every thread that uses the mapping is stopped a moment.
constexpr std::int64_t RELEASE_STEP = 64 * 1024 * 1024;

// The threads search no chunk that starts this far past the chunks handed
// over, so that the mapping's resident pages stay within it (and a step of
// RELEASE_STEP behind), however large the file: far enough that a thread
// kept from its processor a moment holds no other up.
constexpr std::int64_t SEARCH_AHEAD = 256 * 1024 * 1024;

// Threads from which one forecasts the stops of a search with exact stops
// instead of finding occurrences: with fewer, the index falls behind the
// search.
constexpr int FORECAST_MIN_THREADS = 4;
// Of threads, the ones that speculate for the forecast: one from six
// threads, two from ten, and one more for each thread more, up to
// MOST_SPECULATORS (five words' lines of big.txt: 55 ms without, 49.3 ms
// with one, 48.4 ms with two on fifteen processors one afternoon; on
// twelve, 43.9 ms with two, 42.0 with four, 43.1 with six). The index
// keeps up with the rest.
int speculators_for(int threads) {
    return threads >= 10 ? std::min(threads - 8, stop_forecast::MOST_SPECULATORS) : threads >= 6 ? 1 : 0;
}

// What every chunk's search shares; read only while chunks are searched.
struct chunk_job {
    const pattern_set& patterns;
    mapped_bytes& bytes;
    std::size_t chunks;
    scan_mode mode;
    std::size_t block_size;
    chunk_sinks& sinks;
};

// Where chunk k would start if lines did not count: k / chunks of the bytes.
std::int64_t nominal_start(const chunk_job& job, std::size_t k) {
    return job.bytes.size() / static_cast<std::int64_t>(job.chunks) * static_cast<std::int64_t>(k);
}

// Where chunk k would end if lines did not count.
std::int64_t nominal_end(const chunk_job& job, std::size_t k) {
    return k + 1 < job.chunks ? nominal_start(job, k + 1) : job.bytes.size();
}

// The first line start at or after from, looking at the bytes up to before
// `until` only; none when no newline lies in [from - 1, until - 1).
std::optional<std::int64_t> line_start_from(const chunk_job& job, std::int64_t from, std::int64_t until) {
    if (from == 0) return 0;
    const unsigned char* bytes = job.bytes.data();
    const void* newline = std::memchr(bytes + from - 1, '\n', static_cast<std::size_t>(until - from));
    if (!newline) return std::nullopt;
    return static_cast<const unsigned char*>(newline) - bytes + 1;
}

// Where chunk k starts: 0, or the first line start at or after its nominal
// start, when that lies before the next chunk's nominal start. None when
// it does not: the line goes on past it, and the chunk is empty (it starts
// where the next one does). Worked out from the chunk's own bytes alone,
// so that no thread touches the pages of chunks far from its own, and no
// line longer than a chunk is looked through once per chunk it spans.
std::optional<std::int64_t> chunk_start(const chunk_job& job, std::size_t k) {
    return line_start_from(job, nominal_start(job, k), nominal_end(job, k));
}

// Where chunk k ends: the first line start at or after the next chunk's
// nominal start (the end of the bytes when there is none). When its lines
// are to be short, at most `within` bytes are looked at past that start:
// none found there means a line too long, and no end.
std::optional<std::int64_t> chunk_end(const chunk_job& job, std::size_t k, std::int64_t within) {
    const std::int64_t size = job.bytes.size();
    if (k + 1 >= job.chunks) return size;
    const std::int64_t from = nominal_start(job, k + 1);
    const std::optional<std::int64_t> end = line_start_from(job, from, std::min(size, from + within));
    if (end || from + within < size) return end;
    return size;
}

// Where the data ends now, when that is before end, though the search of a
// chunk that ends there may have found it whole (it shrank since).
std::optional<std::int64_t> ends_before(const chunk_job& job, std::int64_t end) {
    const std::int64_t now = job.bytes.size_now();
    if (now < 0 || now >= end) return std::nullopt;
    return now;
}

// Searches chunks, one at a time, with its own scanner and a read area of
// its own that only sizes its windows (its pages are never touched).
class chunk_searcher {
public:
    explicit chunk_searcher(const chunk_job& job)
        : job_(job), scanner_(job.patterns), area_size_(read_area_size(job.block_size)),
          area_(new unsigned char[area_size_]) {}

    // Chunk k's bytes, up to end at most.
    chunk_result search(std::size_t k, std::int64_t end = INT64_MAX) {
        scan_mode mode = job_.mode;
        // Each thread sets up its own chunk's pages.
        mode.map_helpers = 0;
        const std::optional<std::int64_t> start = chunk_start(job_, k);
        const std::int64_t from = start.value_or(nominal_end(job_, k));
        // A line longer than a block makes one pattern's lines depend on
        // the blocks: no need to look for its end.
        const std::optional<std::int64_t> chunk_to =
            start ? chunk_end(job_, k, prints_lines(mode) ? static_cast<std::int64_t>(job_.block_size) : job_.bytes.size())
                  : from;
        shifted_sink sink(job_.sinks.sink_for(k), from);
        chunk_result result;
        result.done = true;
        if (!chunk_to) {
            result.end = job_.bytes.size();
            result.line_too_long = true;
            return result;
        }
        const std::int64_t to = std::clamp(end, from, *chunk_to);
        result.end = *chunk_to;
        if (to > from) {
            mapped_part part(job_.bytes, from, to - from, prints_lines(mode), true);
            result.outcome = search_file(scanner_, part, sink, mode, job_.block_size, {area_.get(), area_size_});
            result.line_too_long = !part.lines_fit();
        }
        result.cut = job_.bytes.lost_from() < to;
        result.matches = sink.count;
        return result;
    }

    // The whole file from its start with exact stops, passing over the
    // first skip matches, into sink; where the patterns occur is found
    // ahead on up to threads threads, in pieces of at most chunk_size bytes.
    scan_outcome search_whole(std::int64_t skip, match_sink& sink, int threads, std::int64_t chunk_size) {
        occurrence_index::plan sizes;
        sizes.chunk_size = std::min(sizes.chunk_size, chunk_size);
        sizes.newline_piece = std::min(sizes.newline_piece, std::max<std::int64_t>(1, chunk_size / 4));
        // With one processor at most beside this one's, the index's threads
        // fall behind, and this thread's looks through the bytes take the
        // processor they would have.
        sizes.waits = platform::usable_processors() <= 2;
        // One of the threads forecasts where the failed searches leave their
        // lines, and up to six more speculate for it, where enough are left
        // to find the occurrences.
        const bool forecast = threads >= FORECAST_MIN_THREADS;
        const int speculators = speculators_for(threads);
        const auto started = [this] { job_.sinks.thread_started(); };
        occurrence_index index(job_.patterns, job_.bytes, threads - int{forecast} - speculators, sizes, started);
        std::optional<stop_forecast> stops;
        if (forecast) stops.emplace(job_.patterns, job_.bytes, job_.block_size, speculators, started);
        scan_mode mode = job_.mode;
        mode.known_occurrences = &index;
        mode.forecast_stops = stops ? &*stops : nullptr;
        // The index's threads bring the pages in as they go, and give them
        // back behind the search.
        mode.map_helpers = 0;
        mapped_part file(job_.bytes, 0, job_.bytes.size(), true, false, !index.gives_back_pages());
        skipping_sink rest(sink, skip);
        return search_file(scanner_, file, rest, mode, job_.block_size, {area_.get(), area_size_});
    }

private:
    const chunk_job job_;
    pattern_scanner scanner_;
    const std::size_t area_size_;
    const std::unique_ptr<unsigned char[]> area_;
};

// The bytes whose pages the caller is to give back, taken from queue (whose
// lock the caller holds): those of the chunks handed over, once that is a
// step, else none.
std::pair<std::int64_t, std::int64_t> take_release(chunk_queue& queue) {
    const std::int64_t from = queue.released;
    if (queue.handed_end - from < RELEASE_STEP) return {from, from};
    queue.released = queue.handed_end;
    return {from, queue.handed_end};
}

// Takes chunks in order and searches each, until none is left or the
// search stops; gives back the pages of the chunks handed over on the way
// and, once every chunk is taken, while they are handed over, so that the
// thread that hands them over need not.
// Runs on a thread of a tree (thread_tree.h), which leaves the signals to
// the main thread (a Ctrl-Z while it changes the terminal's modes, a
// resize).
void search_chunks(const chunk_job& job, chunk_queue& queue) {
    job.sinks.thread_started();
    // Made by the first search, so that failing to allocate it is that
    // chunk's failure too.
    std::optional<chunk_searcher> searcher;
    const std::size_t chunks = job.chunks;
    for (;;) {
        std::optional<std::size_t> k;
        std::pair<std::int64_t, std::int64_t> release;
        {
            std::unique_lock lock(queue.mutex);
            queue.handed.wait(lock, [&] {
                if (queue.stopping) return true;
                if (queue.next >= chunks) return queue.handed_end - queue.released >= RELEASE_STEP;
                return nominal_start(job, queue.next) < queue.handed_end + SEARCH_AHEAD;
            });
            if (queue.stopping) return;
            if (queue.next < chunks) k = queue.next++;
            release = take_release(queue);
        }
        if (release.second > release.first) job.bytes.release(release.first, release.second - release.first);
        if (!k) continue;
        chunk_result result;
        try {
            if (!searcher) searcher.emplace(job);
            result = searcher->search(*k);
        } catch (const std::bad_alloc&) {
            result.done = true;
            result.out_of_memory = true;
        }
        std::lock_guard lock(queue.mutex);
        queue.results[*k] = result;
        queue.changed.notify_one();
        // Short of memory, it takes no more chunks; those it took are done.
        if (result.out_of_memory) return;
    }
}

// The threads that search chunks, started in a tree (thread_tree.h).
class chunk_threads {
public:
    // Starts up to count threads; fewer when no more can start.
    chunk_threads(std::size_t count, const chunk_job& job, chunk_queue& queue)
        : threads_(count), job_(job), queue_(queue) {
        if (count > 0) start(0);
    }
    // Joins them, each after the one that started it.
    ~chunk_threads() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    chunk_threads(const chunk_threads&) = delete;
    chunk_threads& operator=(const chunk_threads&) = delete;

    bool none() const { return threads_.empty() || !threads_[0].joinable(); }

private:
    void start(std::size_t k) {
        try {
            threads_[k] = std::thread([this, k] {
                run_in_tree(k, threads_.size(), [this](std::size_t child) { start(child); },
                            [this] { search_chunks(job_, queue_); });
            });
        } catch (const std::system_error&) {
        }
    }

    std::vector<std::thread> threads_;  // slot k written by its starter, before it searches
    const chunk_job& job_;
    chunk_queue& queue_;
};

}  // namespace

bool chunks_independent(const pattern_set& patterns, scan_mode mode) {
    return !prints_lines(mode) || patterns.patterns().size() == 1;
}

chunked_outcome search_in_chunks(const pattern_set& patterns, mapped_bytes& bytes, scan_mode mode,
                                 const chunk_plan& plan, chunk_sinks& sinks) {
    assert(plan.threads >= 1 && plan.block_size >= 2 && plan.chunk_size >= 1);
    if (!chunks_independent(patterns, mode)) {
        const chunk_job job{patterns, bytes, 1, mode, plan.block_size, sinks};
        sinks.searches_end();
        chunked_outcome whole;
        whole.searched_again = true;
        whole.outcome = chunk_searcher(job).search_whole(0, sinks.rest_sink(), plan.threads, plan.chunk_size);
        return whole;
    }
    const auto chunks = static_cast<std::size_t>(std::max<std::int64_t>(1, bytes.size() / plan.chunk_size));
    chunk_queue queue;
    queue.results.resize(chunks);
    const chunk_job job{patterns, bytes, chunks, mode, plan.block_size, sinks};
    // Ended (joined) before the file is searched again from the start.
    std::optional<chunk_threads> threads(std::in_place, std::min(static_cast<std::size_t>(plan.threads), chunks),
                                         job, queue);
    // Searches here when no thread could start, and from the start again.
    std::optional<chunk_searcher> here;
    const bool no_threads = threads->none();
    if (no_threads) here.emplace(job);
    chunked_outcome chunked;
    chunked.chunks = chunks;
    scan_outcome& outcome = chunked.outcome;
    const bool first_match_ends = mode.status_only || mode.list_only;
    std::int64_t matches = 0;
    for (std::size_t k = 0; k < chunks; ++k) {
        chunk_result result;
        if (here) {
            result = here->search(k);
        } else {
            std::unique_lock lock(queue.mutex);
            queue.changed.wait(lock, [&] { return queue.results[k].done; });
            result = queue.results[k];
        }
        if (result.out_of_memory) {
            chunked.out_of_memory = true;
            break;
        }
        // Searched ahead before the data shrank, or while it shrank (bytes
        // read before they went, then found gone further on), its matches
        // may lie past the end: searched again now, it ends where the data
        // ends (whose pages past it may still show what they held for a
        // moment).
        if (const std::optional<std::int64_t> end = ends_before(job, result.end)) {
            if (!here) here.emplace(job);
            result = here->search(k, *end);
            result.cut = true;
        }
        if (result.line_too_long) {
            chunked.searched_again = true;
            break;
        }
        sinks.chunk_done(k);
        matches += result.matches;
        outcome.found = outcome.found || result.outcome.found;
        outcome.read_error = result.outcome.read_error;
        chunked.handed = k + 1;
        if ((first_match_ends && outcome.found) || result.cut || outcome.read_error != 0) break;
        std::pair<std::int64_t, std::int64_t> release;
        {
            std::lock_guard lock(queue.mutex);
            queue.handed_end = result.end;
            queue.handed.notify_all();
            // With no thread to give them back, here.
            if (no_threads) release = take_release(queue);
        }
        if (release.second > release.first) bytes.release(release.first, release.second - release.first);
    }
    {
        std::lock_guard lock(queue.mutex);
        queue.stopping = true;
        queue.handed.notify_all();
    }
    sinks.searches_end();
    threads.reset();
    if (chunked.searched_again) {
        if (!here) here.emplace(job);
        const scan_outcome rest = here->search_whole(matches, sinks.rest_sink(), plan.threads, plan.chunk_size);
        outcome.found = outcome.found || rest.found;
        outcome.read_error = rest.read_error;
    }
    return chunked;
}

}  // namespace zorafind
