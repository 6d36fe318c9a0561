#pragma once
// Where the patterns (and the newlines) occur in a file, found ahead of the search that asks,
// so that the search need not look through the bytes itself.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zorafind {

class occurrence_oracle {
public:
    virtual ~occurrence_oracle() = default;
    // Whether everything below is known of the bytes [from, to): then every
    // question about them is answered.
    virtual bool knows(std::int64_t from, std::int64_t to) = 0;
    // The leftmost start s in [from, last_start] (file offsets) of an
    // occurrence of the pattern in slot, its last byte at s + length - 1, or
    // -1 when there is none; nothing when that is not known here, and the
    // bytes are to be searched. Occurrences may overlap. Asked by one thread.
    virtual std::optional<std::int64_t> next_occurrence(std::size_t slot, std::int64_t from,
                                                        std::int64_t last_start) = 0;
    // The position of the last newline in [from, to) (file offsets), -1
    // when there is none, or nothing when that is not known here.
    virtual std::optional<std::int64_t> last_newline(std::int64_t from, std::int64_t to) = 0;
};

}  // namespace zorafind
