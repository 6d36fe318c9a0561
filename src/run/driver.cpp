#include "run/driver.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/help.h"
#include "output/console_device.h"
#include "output/messages.h"
#include "output/pager.h"
#include "output/reporter.h"
#include "output/run_options.h"
#include "pattern/bm_pattern.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/streams.h"
#include "platform/terminal.h"
#include "run/system_files.h"
#include "scan/search_file.h"
#include "scan/search_limits.h"

namespace zorafind {
namespace {

constexpr int STATUS_FOUND = 0;
constexpr int STATUS_NOT_FOUND = 1;
constexpr int STATUS_NO_FILES = 2;

const char* const STANDARD_INPUT_SPEC = "-";
const char* const STANDARD_INPUT_NAME = "(standard input)";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_option_group(const char* arg) { return arg[0] == '/' && arg[1] != '\0'; }

// What the start of a run sets up: the options while they are parsed, the
// screen facts, and the port everything is written through.
struct run_start {
    run_environment& environment;
    screen_facts screen;
    paged_output port;
    run_options options;

    explicit run_start(run_environment& env)
        : environment(env), screen(facts_of(env)), port(env.device, page_rules_of(env)) {}

    static screen_facts facts_of(const run_environment& env) {
        screen_facts facts;
        facts.scr_lines = env.terminal_rows;
        facts.page_limit = page_limit_for(facts.scr_lines);
        return facts;
    }

    // Rows are counted where the lines themselves reach the screen.
    static page_rules page_rules_of(run_environment& env) {
        const bool on_screen = env.stdout_is_terminal && env.device.console_present();
        return {{std::max(1, env.terminal_columns), std::max(1, env.terminal_rows)}, !env.stdout_is_pipe, on_screen,
                on_screen && console_utf8()};
    }

    // The help on the screen as the options so far have set it up, after
    // what was written before it.
    void show_help(int extended) {
        port.write_held();
        console_set_facts(screen);
        environment.show_help(extended);
    }
};

enum class option_verdict { go_on, stop };

// Applies the options of one group in order; stops at "?" or an invalid one,
// after showing the help.
option_verdict apply_option_group(const char* group, run_start& run) {
    run_options& o = run.options;
    for (const char* p = group + 1; *p; ++p) {
        switch (const char c = ascii_lower(*p)) {
        case '?': run.show_help(1); return option_verdict::stop;
        case 'b': o.console_output = false; run.screen.direct_video = false; break;
        case 'c': o.count_only = true; break;
        case 'h': o.hide_names = true; break;
        case 'l': o.list_only = true; break;
        case 'm': o.ignore_case = false; break;
        case 'n': o.show_offset = true; break;
        case 's': o.status_only = true; break;
        default:
            run.port.stderr_text(std::string("Zorafind: invalid option: -") + c + "\n");
            run.show_help(0);
            return option_verdict::stop;
        }
    }
    return option_verdict::go_on;
}

// The walk over the found files of all specifications, with the options as
// parsed.
class file_walk {
public:
    file_walk(const run_options& options, run_environment& env, output_port& port,
              std::vector<bm_pattern>& patterns)
        : options_(options), files_(env.files), port_(port), messages_(env.stderr_is_terminal),
          patterns_(patterns), reporter_(options, port, env.stdout_is_terminal),
          read_area_(read_area_size(SEARCH_BUF_SIZE)) {}

    // Searches one found file; true when the run must end here because the
    // status-only search found the string.
    bool search(const platform::found_file& file) {
        int err = 0;
        const std::unique_ptr<byte_source> source = files_.open(file, err);
        if (!source) {
            skip(messages_.name_and_reason("cannot open", file.path, platform::error_text(err)));
            return false;
        }
        if (files_.is_standard_output(file)) {
            skip_standard_output(file.path);
            return false;
        }
        return search_source(*source, file.name, file.path);
    }

    // As search, for standard input.
    bool search_standard_input() {
        const std::unique_ptr<byte_source> source = files_.open_standard_input();
        if (!source) {
            skip_standard_output(STANDARD_INPUT_NAME);
            return false;
        }
        return search_source(*source, STANDARD_INPUT_NAME, STANDARD_INPUT_NAME);
    }

    const message_formatter& messages() const { return messages_; }
    const run_counters& counters() const { return reporter_.counters(); }
    bool file_skipped() const { return file_skipped_; }

private:
    bool search_source(byte_source& source, const std::string& name, const std::string& path) {
        reporter_.start_file({name, !options_.hide_names});
        const scan_outcome outcome = search_file(patterns_, source, reporter_,
                                                 {options_.status_only, options_.list_only},
                                                 SEARCH_BUF_SIZE, read_area_);
        if (outcome.found) nothing_found_ = false;
        if (outcome.read_error != 0)
            skip(messages_.name_and_reason("read error in", path, platform::error_text(outcome.read_error)));
        return options_.status_only && !nothing_found_;
    }

    // Its own lines would be found in it again and again.
    void skip_standard_output(const std::string& path) {
        skip(messages_.name_and_reason("not searching", path, "it is standard output"));
    }

    void skip(const std::string& message) {
        port_.stderr_text(message);
        file_skipped_ = true;
    }

    const run_options& options_;
    file_system& files_;
    output_port& port_;
    const message_formatter messages_;
    std::vector<bm_pattern>& patterns_;
    match_reporter reporter_;
    std::vector<unsigned char> read_area_;
    bool nothing_found_ = true;
    bool file_skipped_ = false;
};

// Searches the files of the specifications argv[0..count-1] in order and
// writes the closing messages; returns the exit status.
int search_specifications(char** specs, int count, const run_options& options, run_environment& env,
                          output_port& port, std::vector<bm_pattern>& patterns) {
    assert(count >= 1 && patterns.size() <= static_cast<std::size_t>(MAX_PATTERNS));
    file_walk walk(options, env, port, patterns);
    // On a terminal the shell's prompt must not follow on the same line.
    const std::string closing_end = env.stdout_is_terminal ? "\n" : "";
    for (int i = 0; i < count; ++i) {
        const std::string spec = specs[i];
        bool found_the_stop = false;
        if (spec == STANDARD_INPUT_SPEC) {
            found_the_stop = walk.search_standard_input();
        } else {
            const auto files = env.files.expand(spec);
            if (const int err = files.directory_error(); err != 0)
                port.stderr_text(walk.messages().name_and_reason("cannot read directory", files.directory_name(),
                                                                 platform::error_text(err)));
            if (files.empty()) {
                port.stderr_text(walk.messages().no_files_matching(spec));
                return STATUS_NO_FILES;
            }
            for (auto file = files.begin(); file != files.end() && !found_the_stop; ++file)
                found_the_stop = walk.search(*file);
        }
        if (found_the_stop) {
            port.stdout_bytes("target string was found" + closing_end);
            return STATUS_FOUND;
        }
    }

    const run_counters& counters = walk.counters();
    if (options.count_only) port.stdout_bytes("Total matches " + std::to_string(counters.match_count) + "\n");
    if (!counters.output_done && counters.match_count == 0) {
        port.stdout_bytes("target string was not found." + closing_end);
        return walk.file_skipped() ? STATUS_NO_FILES : STATUS_NOT_FOUND;
    }
    return STATUS_FOUND;
}

}  // namespace

int run_zorafind(int argc, char** argv, run_environment& environment) {
    assert(argc >= 1 && argv);
    run_start run(environment);
    if (argc <= 1) {
        run.show_help(0);
        return STATUS_NOT_FOUND;
    }
    run.screen.direct_video = true;
    // Without a screen of its own, console text goes to standard output as
    // with "b".
    if (!environment.device.console_present() || environment.stdout_is_pipe) run.options.console_output = false;

    int arg = 1;
    for (; arg < argc && is_option_group(argv[arg]); ++arg)
        if (apply_option_group(argv[arg], run) == option_verdict::stop) return STATUS_NOT_FOUND;
    console_set_facts(run.screen);

    if (argc - arg < 2) {
        run.port.stdout_bytes("Zorafind: no pattern specified\n");
        run.show_help(0);
        return STATUS_NOT_FOUND;
    }
    const run_options& options = run.options;
    std::vector<bm_pattern> patterns = split_patterns(argv[arg++], options.ignore_case, MAX_PATTERNS);
    return search_specifications(argv + arg, argc - arg, options, environment, run.port, patterns);
}

int run_zorafind(int argc, char** argv) {
    system_files files;
    const bool stderr_is_terminal = platform::stderr_is_terminal();
    console_device device(stderr_is_terminal);
    const bool stdout_is_pipe = platform::kind_of(platform::STDOUT_FD) == platform::stream_kind::pipe;
    // The program reading the help from the pipe shows it.
    const std::function<void(int)> help = stdout_is_pipe ? print_help : show_help;
    run_environment environment{files,
                                device,
                                help,
                                platform::terminal_rows(),
                                platform::stdout_is_terminal(),
                                stderr_is_terminal,
                                platform::terminal_columns(),
                                stdout_is_pipe};
    return run_zorafind(argc, argv, environment);
}

}  // namespace zorafind
