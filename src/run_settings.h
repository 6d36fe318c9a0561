#pragma once
// The run settings: flags from the command line and the counters of one run.
// The driver sets them before the first file; every module may read them,
// and the match reporter updates the counters.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorafind {

constexpr std::size_t SEARCH_BUF_SIZE = 20480;
constexpr int MAX_PATTERNS = 100;

struct run_settings {
    bool ignore_case = true;
    bool count_only = false;
    bool list_only = false;
    bool show_offset = false;
    bool status_only = false;
    bool hide_names = false;
    bool console_output = true;
    bool direct_video = true;
    int scr_lines = 0;
    int page_limit = 1;
    std::int64_t lines_on_page = 1;
    std::string current_name;
    bool header_pending = false;
    std::int64_t match_count = 0;
    bool output_done = false;
};

extern run_settings settings;

}  // namespace zorafind
