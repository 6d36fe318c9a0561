#pragma once
// The sizes of one search: the block the scanner reads at a time and the
// number of patterns one search string may hold.

#include <cstddef>

namespace zorafind {

constexpr std::size_t SEARCH_BUF_SIZE = 20480;
constexpr int MAX_PATTERNS = 100;

}  // namespace zorafind
