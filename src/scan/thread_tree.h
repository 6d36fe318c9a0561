#pragma once
// Threads started in a tree: the k-th of count starts the 2k+1-th and the
// 2k+2-th before it works. A thread takes tens of microseconds to start
// (up to a millisecond while others bring a mapping's pages in); started
// one after the other by one thread, the last of fourteen began its work
// a millisecond after the first.

#include <cstddef>
#include <functional>

namespace zorafind {

// The body of the k-th of count threads of a tree: blocks the signals the
// main thread handles (before the others start, so that they start with
// them blocked too), calls start(child) for each of its children there
// are, then work(). start writes the child's std::thread where whoever
// joins them reads it only once this thread is joined: join them in the
// order of k.
void run_in_tree(std::size_t k, std::size_t count, const std::function<void(std::size_t)>& start,
                 const std::function<void()>& work);

}  // namespace zorafind
