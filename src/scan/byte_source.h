#pragma once
// Where the scanner's bytes come from: an open file, or memory in tests.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zorafind {

// A source's bytes laid out in memory all at once, for reading only.
class mapped_bytes {
public:
    virtual ~mapped_bytes() = default;
    virtual const unsigned char* data() const = 0;
    virtual std::int64_t size() const = 0;
    // Gets [offset, offset + length) ready to be read without delay; may be
    // called from several threads at once.
    virtual void prepare(std::int64_t offset, std::int64_t length) = 0;
    // Where the bytes found gone begin (getting them ready or reading them
    // failed: the data shrank since it was mapped, or cannot be read there),
    // or size() while none were; such bytes read as zeros.
    virtual std::int64_t lost_from() const = 0;
    // Why the bytes at offset are gone: the errno of reading them from where
    // the data comes from, or 0 when that finds its end or reads them.
    virtual int error_at(std::int64_t offset) = 0;
    // Done with [offset, offset + length): its memory may be given back.
    virtual void release(std::int64_t offset, std::int64_t length) = 0;
    // How many bytes the data has now, or -1 when that cannot be told.
    virtual std::int64_t size_now() = 0;
};

struct read_result {
    std::int64_t count = 0;  // bytes delivered; 0 at the end of the data
    int error = 0;           // errno of a failed read; count is 0 then
};

class byte_source {
public:
    virtual ~byte_source() = default;
    // Delivers up to max bytes into dst.
    virtual read_result read(unsigned char* dst, std::size_t max) = 0;
    // How many bytes the source expects to deliver, or 0 when it cannot
    // tell; a guide for how to read, not a limit.
    virtual std::int64_t expected_size() const { return 0; }
    // The data mapped into memory, or null when it cannot be (the source
    // then delivers as before). Only a source of known size maps.
    virtual std::unique_ptr<mapped_bytes> map() { return nullptr; }
    // Starts the data again from its first byte, for a second look; false
    // when the source cannot (it then delivers as before).
    virtual bool rewind() { return false; }
    // Whether a read delivers what has come so far and may wait for more
    // (a pipe, a FIFO, a socket, a terminal): a line is then searched as
    // soon as the read that ends it returns, before the next read.
    virtual bool live() const { return false; }
    // Whether the next read of a live source may have to wait for its bytes.
    virtual bool read_may_wait() { return false; }
};

}  // namespace zorafind
