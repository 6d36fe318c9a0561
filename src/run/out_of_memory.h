#pragma once
// What an allocation that fails does (the new handler). On a thread that
// searches files for a run on several threads it throws std::bad_alloc:
// the run then ends in the order of its output, after what the files
// before printed. Anywhere else it ends the process with "Zorafind: out of
// memory" and status 2, once, however many threads fail at the same time.

namespace zorafind {

constexpr int STATUS_OUT_OF_MEMORY = 2;
inline constexpr const char* OUT_OF_MEMORY_MESSAGE = "Zorafind: out of memory\n";

void handle_out_of_memory();

// From now on a failed allocation on the calling thread throws.
void throw_when_out_of_memory();

// Ends the process as handle_out_of_memory does off such a thread.
[[noreturn]] void end_out_of_memory();

}  // namespace zorafind
