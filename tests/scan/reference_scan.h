#pragma once
// The block scanner in its plain form, kept as the oracle for the fast one:
// one read of buffer.size() - carry bytes per block into one buffer, the
// table-driven bm_search for every pattern, the carried bytes copied to the
// front one by one. Its calls to the sink define what the program prints.

#include <span>
#include <vector>

#include "pattern/bm_pattern.h"
#include "scan/byte_source.h"
#include "scan/match_sink.h"
#include "scan/search_file.h"

namespace zorafind {

scan_outcome reference_search_file(std::vector<bm_pattern>& patterns, byte_source& source,
                                   match_sink& sink, scan_mode mode,
                                   std::span<unsigned char> buffer);

}  // namespace zorafind
