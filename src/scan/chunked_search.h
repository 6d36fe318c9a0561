#pragma once
// One large mapped file searched on several threads at once. Where the way
// the blocks fall cannot change what is reported (a count, the first match
// alone under status_only or list_only, or one pattern's lines while every
// line is short enough), the bytes are cut at line starts into chunks;
// each chunk is searched where it lies as a file of its own, on a thread
// with its own scanner over the shared pattern set, its matches go to a
// sink of its own, and the chunks are handed over in order on the calling
// thread. Elsewhere (several patterns' lines, or one pattern's at a line
// too long) the calling thread searches the file block by block as
// search_file does, while the threads find ahead where the patterns and
// the newlines occur (scan/occurrence_index.h). Why both report what one
// search_file reports: docs/design.md, "One file on many threads".

#include <cstddef>
#include <cstdint>

#include "pattern/pattern_set.h"
#include "scan/byte_source.h"
#include "scan/match_sink.h"
#include "scan/search_file.h"

namespace zorafind {

// Where the matches of each chunk go.
class chunk_sinks {
public:
    virtual ~chunk_sinks() = default;
    // The sink for chunk's matches, with file offsets as bases. Called on the
    // thread that searches chunk, which alone uses the sink until the chunk
    // is done; sinks of different chunks are used on different threads.
    // A chunk searched again gets a sink for it again, on the calling
    // thread, which takes the place of the one before.
    virtual match_sink& sink_for(std::size_t chunk) = 0;
    // Every match of chunk, and of each chunk before it, was handed to its
    // sink. Called on the calling thread of search_in_chunks, in chunk order.
    virtual void chunk_done(std::size_t chunk) = 0;
    // Where the matches go when the file is searched on from its start on
    // the calling thread (one pattern's lines, at a line too long), after
    // every chunk_done.
    virtual match_sink& rest_sink() = 0;
    // No more chunks are handed over: from now on no sink may keep the
    // search of a chunk waiting. Called on the calling thread of
    // search_in_chunks before it waits for the searching threads to end.
    virtual void searches_end() {}
    // Called on each searching thread as it starts, before its first
    // sink_for: where a failed allocation there is to throw std::bad_alloc,
    // this is where to say so.
    virtual void thread_started() {}
};

// Whether search_in_chunks cuts patterns in mode into chunks searched side
// by side: a count, the first match alone, or one pattern's lines.
bool chunks_independent(const pattern_set& patterns, scan_mode mode);

// Chunks of at least this many bytes: a chunk's own set-up is paid rarely,
// and the first chunk to hand over is soon searched.
constexpr std::int64_t CHUNK_MIN_SIZE = 1 * 1024 * 1024;

struct chunk_plan {
    int threads = 1;               // searching threads; the calling thread only hands over
    std::size_t block_size = 0;    // as search_file's; at least two
    std::int64_t chunk_size = CHUNK_MIN_SIZE;  // at least; chunks end at line starts
};

struct chunked_outcome {
    scan_outcome outcome;          // as search_file's over the whole file
    std::size_t chunks = 0;        // the chunks the file was cut into
    std::size_t handed = 0;        // chunks handed over, from the first
    // One pattern's lines: at chunk handed, which holds a line too long,
    // the file was searched again from its start on the calling thread.
    bool searched_again = false;
    // The search of chunk handed, on a searching thread, failed to
    // allocate (std::bad_alloc): the chunks before it were handed over,
    // no more are.
    bool out_of_memory = false;
};

// Searches bytes in chunks as search_file searches it in mode with blocks of
// plan.block_size bytes, and hands each chunk's matches to
// sinks.sink_for(chunk), with the file's offsets as bases; where chunks
// are not independent, the matches all go to sinks.rest_sink().
// No chunk after the first that matched under status_only or list_only is
// handed over, nor any after the first whose bytes were found gone (the
// data ends there, as it does for search_file); a chunk searched before the
// data shrank to within it is searched again, up to the data's end now,
// before it is handed over. The threads take the chunks in order, up to
// some hundred MiB ahead of the chunk to hand over next and as far as their
// sinks let them (a sink may wait while the output held is too much); the
// pages of the chunks handed over are given back as the search goes on.
// With no thread to start, the calling thread searches them. One pattern's
// lines go on at the first chunk with a line too long as search_file does
// there: from the file's start with exact stops on the calling thread
// (the threads finding the occurrences ahead), into sinks.rest_sink(),
// passing over the matches handed over already.
chunked_outcome search_in_chunks(const pattern_set& patterns, mapped_bytes& bytes, scan_mode mode,
                                 const chunk_plan& plan, chunk_sinks& sinks);

}  // namespace zorafind
