#include "run/driver.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/help.h"
#include "console/standard_streams.h"
#include "output/reporter.h"
#include "output/visible_text.h"
#include "pattern/bm_pattern.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "run_settings.h"
#include "scan/file_source.h"
#include "scan/search_file.h"

namespace zorafind {
namespace {

constexpr int STATUS_FOUND = 0;
constexpr int STATUS_NOT_FOUND = 1;
constexpr int STATUS_NO_FILES = 2;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_option_group(const char* arg) { return arg[0] == '/' && arg[1] != '\0'; }

enum class option_verdict { go_on, stop };

// Applies the options of one group in order; stops at "?" or an invalid one,
// after showing the help.
option_verdict apply_option_group(const char* group) {
    for (const char* p = group + 1; *p; ++p) {
        switch (const char c = ascii_lower(*p)) {
        case '?': show_help(1); return option_verdict::stop;
        case 'b': settings.console_output = false; settings.direct_video = false; break;
        case 'c': settings.count_only = true; break;
        case 'h': settings.hide_names = true; break;
        case 'l': settings.list_only = true; break;
        case 'm': settings.ignore_case = false; break;
        case 'n': settings.show_offset = true; break;
        case 's': settings.status_only = true; break;
        default:
            stderr_write(std::string("Zorafind: invalid option: -") + c + "\n");
            show_help(0);
            return option_verdict::stop;
        }
    }
    return option_verdict::go_on;
}

void complain(const std::string& what, const std::string& path, int err) {
    stderr_write("Zorafind: " + what + " " + visible_text(path) + ": " + platform::error_text(err) +
                 "\n");
}

struct file_run {
    std::vector<bm_pattern>& patterns;
    std::vector<unsigned char>& read_area;
    match_reporter& reporter;
    // Standard output's file, taken once: a found file that is it is not
    // searched, and comparing identities costs no call per file.
    bool output_known = false;
    platform::file_identity output;
    bool nothing_found = true;
    bool file_skipped = false;

    // Searches one found file; true when the run must end here because the
    // status-only search found the string.
    bool search(const platform::found_file& file) {
        settings.current_name = file.name;
        int err = 0;
        const int fd = platform::open_for_reading(file.path, err);
        if (fd < 0) {
            complain("cannot open", file.path, err);
            file_skipped = true;
            return false;
        }
        if (output_known && file.identity == output) {
            // Its own lines would be found in it again and again.
            stderr_write("Zorafind: not searching " + visible_text(file.path) + ": it is standard output\n");
            platform::close_file(fd);
            file_skipped = true;
            return false;
        }
        settings.header_pending = !settings.hide_names;
        file_source source(fd, file.size);
        const scan_outcome outcome =
            search_file(patterns, source, reporter, {settings.status_only, settings.list_only},
                        SEARCH_BUF_SIZE, read_area);
        platform::close_file(fd);
        if (outcome.found) nothing_found = false;
        if (outcome.read_error != 0) {
            complain("read error in", file.path, outcome.read_error);
            file_skipped = true;
        }
        return settings.status_only && !nothing_found;
    }
};

}  // namespace

int run_zorafind(int argc, char** argv) {
    settings.ignore_case = true;
    settings.scr_lines = platform::terminal_rows();
    settings.page_limit = std::max(1, settings.scr_lines - 4);
    if (argc <= 1) {
        show_help(0);
        return STATUS_NOT_FOUND;
    }
    settings.direct_video = true;
    // Without a screen, console text goes to standard output as with "b".
    if (!console_present()) settings.console_output = false;

    int arg = 1;
    for (; arg < argc && is_option_group(argv[arg]); ++arg)
        if (apply_option_group(argv[arg]) == option_verdict::stop) return STATUS_NOT_FOUND;

    if (argc - arg < 2) {
        stdout_write("Zorafind: no pattern specified\n");
        show_help(0);
        return STATUS_NOT_FOUND;
    }
    std::vector<bm_pattern> patterns = split_patterns(argv[arg++], settings.ignore_case, MAX_PATTERNS);

    std::vector<unsigned char> read_area(read_area_size(SEARCH_BUF_SIZE));
    match_reporter reporter(platform::stdout_is_terminal());
    platform::file_identity output;
    const bool output_known = platform::identity_of(platform::STDOUT_FD, output);
    file_run run{patterns, read_area, reporter, output_known, output};
    settings.lines_on_page = 1;
    for (; arg < argc; ++arg) {
        const std::string spec = argv[arg];
        const auto files = platform::expand_file_spec(spec);
        if (files.empty()) {
            stderr_write("No files matching " + visible_text(spec) + "\n");
            return STATUS_NO_FILES;
        }
        for (const auto& file : files) {
            if (run.search(file)) {
                stdout_write("target string was found");
                return STATUS_FOUND;
            }
        }
    }

    if (settings.count_only) stdout_write("Total matches " + std::to_string(settings.match_count) + "\n");
    if (!settings.output_done && settings.match_count == 0) {
        stdout_write("target string was not found.");
        return run.file_skipped ? STATUS_NO_FILES : STATUS_NOT_FOUND;
    }
    return STATUS_FOUND;
}

}  // namespace zorafind
