#include "scan/chunked_search.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <thread>

#include "scan/byte_source.h"
#include "scan/match_sink.h"
#include "scan/search_file.h"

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

// One chunk's bytes as a file: read copies them out.
class span_source : public byte_source {
public:
    explicit span_source(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    read_result read(unsigned char* dst, std::size_t max) override {
        const std::size_t n = std::min(max, bytes_.size() - at_);
        std::memcpy(dst, bytes_.data() + at_, n);
        at_ += n;
        return {static_cast<std::int64_t>(n), 0};
    }
    std::int64_t expected_size() const override { return static_cast<std::int64_t>(bytes_.size()); }

private:
    std::span<const unsigned char> bytes_;
    std::size_t at_ = 0;
};

// Counts, and leaves the pattern just after the match, as the reporter
// does in count mode.
class counting_only_sink : public match_sink {
public:
    void report_match(bm_pattern& pattern, std::int64_t, const unsigned char*, std::int64_t) override {
        pattern.match_pending = false;
        ++count;
    }
    std::int64_t count = 0;
};

}  // namespace

chunked_count count_in_chunks(const std::vector<bm_pattern>& patterns, std::span<const unsigned char> bytes,
                              int chunks, int threads, std::size_t block_size) {
    assert(chunks >= 1 && threads >= 1 && block_size >= 2);
    const std::vector<std::int64_t> starts = chunk_starts(bytes, chunks);
    // Each chunk's count is written by the thread that searched it alone,
    // and read after every thread is joined.
    std::vector<chunked_count> counts(starts.size());
    std::atomic<std::size_t> next_chunk{0};
    const auto search_chunks = [&] {
        std::vector<bm_pattern> own = patterns;
        // Not cleared: a small chunk touches only the pages it is read into.
        const std::size_t area_size = read_area_size(block_size);
        const std::unique_ptr<unsigned char[]> area(new unsigned char[area_size]);
        scan_mode mode;
        mode.counting = true;
        for (std::size_t k; (k = next_chunk.fetch_add(1)) < starts.size();) {
            const auto from = static_cast<std::size_t>(starts[k]);
            const std::size_t to = k + 1 < starts.size() ? static_cast<std::size_t>(starts[k + 1]) : bytes.size();
            span_source source(bytes.subspan(from, to - from));
            counting_only_sink sink;
            counts[k].found = search_file(own, source, sink, mode, block_size, {area.get(), area_size}).found;
            counts[k].matches = sink.count;
        }
    };
    std::vector<std::thread> others;
    const auto helpers = std::min<std::size_t>(static_cast<std::size_t>(threads) - 1, starts.size() - 1);
    for (std::size_t i = 0; i < helpers; ++i) others.emplace_back(search_chunks);
    search_chunks();
    for (auto& other : others) other.join();
    chunked_count total;
    for (const chunked_count& count : counts) {
        total.matches += count.matches;
        total.found = total.found || count.found;
    }
    return total;
}

}  // namespace zorafind
