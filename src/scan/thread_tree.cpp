/*
 * Spreads thread starting over a heap-numbered tree, each thread launching its children before
 * working.
 */
#include "scan/thread_tree.h"

#include "platform/signals.h"

namespace zorafind {

void run_in_tree(std::size_t k, std::size_t count, const std::function<void(std::size_t)>& start,
                 const std::function<void()>& work) {
    platform::block_handled_signals();
    // With count 6, k = 2 starts 5 but not 6.
    for (std::size_t child = 2 * k + 1; child <= 2 * k + 2 && child < count; ++child) start(child);
    work();
}

}  // namespace zorafind
