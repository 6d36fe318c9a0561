#pragma once
// Where the patterns (and the newlines) occur in a file, found ahead of the search that asks,
// so that the search need not look through the bytes itself.

#include <cstddef>
#include <cstdint>

namespace zorafind {

class occurrence_oracle {
public:
    // An answer that is not known here: the bytes are to be searched. (Not
    // an optional: its flag, stored as a byte and read back as a word,
    // stalled the hot search loop.)
    static constexpr std::int64_t UNKNOWN = -2;

    virtual ~occurrence_oracle() = default;
    // Whether everything below is known of the bytes [from, to): then every
    // question about them is answered.
    virtual bool knows(std::int64_t from, std::int64_t to) = 0;
    // The leftmost start s in [from, last_start] (file offsets) of an
    // occurrence of the pattern in slot, its last byte at s + length - 1, or
    // -1 when there is none; UNKNOWN when that is not known here.
    // Occurrences may overlap. Asked by one thread.
    virtual std::int64_t next_occurrence(std::size_t slot, std::int64_t from, std::int64_t last_start) = 0;
    // The position of the last newline in [from, to) (file offsets), -1
    // when there is none, or UNKNOWN when that is not known here.
    virtual std::int64_t last_newline(std::int64_t from, std::int64_t to) = 0;
};

}  // namespace zorafind
