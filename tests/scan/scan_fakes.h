#pragma once
// In-memory stand-ins for a file and for the match printer, for scanner tests.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "scan/byte_source.h"
#include "scan/match_line.h"
#include "scan/match_sink.h"

namespace zorafind {

// The bytes of a string as a mapping that has shrunk to shrinks_to bytes,
// if fewer, and whose bytes from unreadable_from on cannot be read (with
// unreadable_errno) while the data keeps them; the bytes lost are found
// gone at once.
class memory_mapping : public mapped_bytes {
public:
    memory_mapping(const std::string& data, std::size_t shrinks_to)
        : shrunk_to(static_cast<std::int64_t>(std::min(shrinks_to, data.size()))), data_(data) {}
    const unsigned char* data() const override { return reinterpret_cast<const unsigned char*>(data_.data()); }
    std::int64_t size() const override { return static_cast<std::int64_t>(data_.size()); }
    void prepare(std::int64_t, std::int64_t) override { ++prepared; }
    std::int64_t lost_from() const override { return std::min({shrunk_to.load(), unreadable_from.load(), size()}); }
    int error_at(std::int64_t offset) override {
        return offset >= unreadable_from.load() && offset < shrunk_to.load() ? unreadable_errno : 0;
    }
    void release(std::int64_t, std::int64_t length) override { released += length; }
    std::int64_t size_now() override { return shrunk_to.load(); }

    std::atomic<std::int64_t> shrunk_to;  // a test may shrink it further
    std::atomic<std::int64_t> unreadable_from = INT64_MAX;
    int unreadable_errno = EIO;
    std::atomic<int> prepared = 0;        // prepare may come from several threads
    std::atomic<std::int64_t> released = 0;  // bytes given back, from several threads

private:
    const std::string& data_;
};

// Serves a string in reads of at most chunk bytes; once the data is used up,
// a read asking for bytes fails with fail_errno when that is not 0. Starts
// again when rewound, if rewindable. Announces announced_size as its
// expected size, and maps when mappable (the mapping shrinks to
// shrinks_to bytes).
class memory_source : public byte_source {
public:
    explicit memory_source(std::string data, std::size_t chunk = SIZE_MAX, int fail_errno = 0,
                           bool rewindable = false, std::int64_t announced_size = 0,
                           bool mappable = false, std::size_t shrinks_to = SIZE_MAX)
        : data_(std::move(data)), chunk_(chunk), fail_errno_(fail_errno), rewindable_(rewindable),
          announced_size_(announced_size), mappable_(mappable), shrinks_to_(shrinks_to) {}

    std::int64_t expected_size() const override { return announced_size_; }
    std::unique_ptr<mapped_bytes> map() override {
        if (!mappable_) return nullptr;
        ++maps;
        return std::make_unique<memory_mapping>(data_, shrinks_to_);
    }

    bool rewind() override {
        if (!rewindable_) return false;
        pos_ = 0;
        ++rewinds;
        return true;
    }

    // From now on a live source, like a pipe whose writer wrote pieces of
    // these sizes (each at least 1) in turn, each once the one before was
    // read, and then the rest at once: a read delivers at most what is left
    // of the piece it starts in, and may wait when it starts a new one.
    void deliver_in_pieces(std::vector<std::size_t> sizes) {
        pieces_ = std::move(sizes);
        live_ = true;
    }
    bool live() const override { return live_; }
    bool read_may_wait() override { return live_ && piece_left_ == 0; }

    read_result read(unsigned char* dst, std::size_t max) override {
        ++reads;
        if (live_ && piece_left_ == 0) piece_left_ = next_piece_ < pieces_.size() ? pieces_[next_piece_++] : SIZE_MAX;
        const std::size_t n = std::min({max, chunk_, data_.size() - pos_, live_ ? piece_left_ : SIZE_MAX});
        if (n == 0 && max > 0 && fail_errno_ != 0) return {0, fail_errno_};
        std::copy_n(data_.data() + pos_, n, dst);
        pos_ += n;
        if (live_) piece_left_ -= n;
        return {static_cast<std::int64_t>(n), 0};
    }

    int reads = 0;
    int rewinds = 0;
    int maps = 0;

private:
    std::string data_;
    std::size_t chunk_;
    int fail_errno_;
    bool rewindable_;
    std::int64_t announced_size_;
    bool mappable_;
    std::size_t shrinks_to_;
    std::size_t pos_ = 0;
    bool live_ = false;
    std::vector<std::size_t> pieces_;
    std::size_t next_piece_ = 0;
    std::size_t piece_left_ = 0;  // of the piece the last read was in
};

// One call of the sink, with what the printer would print for it.
struct recorded_match {
    std::size_t slot;                       // the pattern's slot
    std::int64_t base, resume_pos, end;     // as handed to the sink
    std::int64_t match_start = 0;           // file offset of the match's first byte
    std::int64_t line_start = 0;            // file offset of the printed text; 0 when counting
    std::string text;                       // the printed bytes; empty when counting
    bool operator==(const recorded_match&) const = default;
};

// Acts on the patterns as the match printer does (the line around the match,
// as far as the search limit, then on to the next line; or, counting, only
// counting) and records every call.
class recording_sink : public match_sink {
public:
    recording_sink(const std::vector<bm_pattern>& patterns, bool counting)
        : first_(patterns.data()), counting_(counting) {}

    std::int64_t report_match(const bm_pattern& p, std::int64_t base, const unsigned char* buffer,
                              std::int64_t end) override {
        recorded_match m{static_cast<std::size_t>(&p - first_), base, p.resume_pos, end,
                         base + p.resume_pos - p.length, 0, {}};
        std::int64_t resume = p.resume_pos;
        if (!counting_) {
            const line_span line = match_line(buffer, p.resume_pos - 1, end);
            m.line_start = base + line.start;
            m.text.assign(reinterpret_cast<const char*>(buffer + line.start),
                          static_cast<std::size_t>(line.last - line.start + 1));
            resume = line.last + 1;
        }
        matches.push_back(std::move(m));
        return resume;
    }

    std::vector<recorded_match> matches;

private:
    const bm_pattern* first_;
    bool counting_;
};

// What one pattern's matches print, whatever blocks they came in: for each,
// the file offsets of the match and of the line, and the line's text.
using printed_line = std::tuple<std::int64_t, std::int64_t, std::string>;
inline std::vector<printed_line> printed_lines(const std::vector<recorded_match>& matches) {
    std::vector<printed_line> lines;
    for (const recorded_match& m : matches) lines.emplace_back(m.match_start, m.line_start, m.text);
    return lines;
}

}  // namespace zorafind
