#include "run/driver.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
#include "pattern/pattern_set.h"
#include "platform/files.h"
#include "platform/cpus.h"
#include "platform/process.h"
#include "platform/streams.h"
#include "platform/terminal.h"
#include "run/file_pool.h"
#include "run/recorded_output.h"
#include "run/searched_ahead.h"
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

// Searches found files one at a time, writing through a port. Each searcher
// has its own scanner over the run's pattern set, which it only reads, its
// own read area and its own reporter, so that searchers may work on
// several threads at once.
class file_searcher {
public:
    file_searcher(const run_options& options, run_environment& env, output_port& port,
                  const pattern_set& patterns)
        : options_(options), files_(env.files), port_(port), messages_(env.stderr_is_terminal),
          scanner_(patterns), reporter_(options, port, env.stdout_is_terminal) {}

    // Searches one found file; returns what it counted.
    file_tally search(const platform::found_file& file) {
        int err = 0;
        platform::file_identity identity;
        const std::unique_ptr<byte_source> source = files_.open(file, err, identity);
        if (!source) return skip(messages_.name_and_reason("cannot open", file.path, platform::error_text(err)));
        if (files_.is_standard_output(identity)) return skip_standard_output(file.path);
        return search_source(*source, file.name, file.path);
    }

    // As search, for standard input.
    file_tally search_standard_input() {
        const std::unique_ptr<byte_source> source = files_.open_standard_input();
        if (!source) return skip_standard_output(STANDARD_INPUT_NAME);
        return search_source(*source, STANDARD_INPUT_NAME, STANDARD_INPUT_NAME);
    }

private:
    file_tally search_source(byte_source& source, const std::string& name, const std::string& path) {
        reporter_.start_file({name, !options_.hide_names});
        const scan_outcome outcome = search_file(scanner_, source, reporter_,
                                                 {options_.status_only, options_.list_only, options_.count_only},
                                                 SEARCH_BUF_SIZE, read_area());
        file_tally tally;
        if (outcome.read_error != 0)
            tally = skip(messages_.name_and_reason("read error in", path, platform::error_text(outcome.read_error)));
        tally.counters = reporter_.take_counters();
        tally.found = outcome.found;
        return tally;
    }

    // Its own lines would be found in it again and again.
    file_tally skip_standard_output(const std::string& path) {
        return skip(messages_.name_and_reason("not searching", path, "it is standard output"));
    }

    file_tally skip(const std::string& message) {
        port_.stderr_text(message);
        file_tally tally;
        tally.skipped = true;
        return tally;
    }

    const run_options& options_;
    file_system& files_;
    output_port& port_;
    const message_formatter messages_;
    pattern_scanner scanner_;
    match_reporter reporter_;
    // Made on the first search, by the thread that searches, and not
    // cleared: a small file touches only the pages it is read into.
    std::span<unsigned char> read_area() {
        if (!read_area_) read_area_.reset(new unsigned char[READ_AREA_BYTES]);
        return {read_area_.get(), READ_AREA_BYTES};
    }
    static constexpr std::size_t READ_AREA_BYTES = read_area_size(SEARCH_BUF_SIZE);
    std::unique_ptr<unsigned char[]> read_area_;
};

// What the searches of a run found between them.
struct walk_result {
    run_counters counters;
    bool file_skipped = false;

    void add(const file_tally& tally) { add(walk_result{tally.counters, tally.skipped}); }
    void add(const walk_result& other) {
        counters.match_count += other.counters.match_count;
        counters.output_done = counters.output_done || other.counters.output_done;
        file_skipped = file_skipped || other.file_skipped;
    }
};

// On a terminal the shell's prompt must not follow a closing message on the
// same line.
std::string closing_end(const run_environment& env) { return env.stdout_is_terminal ? "\n" : ""; }

// The closing messages after the last file; returns the exit status.
int close_run(const run_options& options, const run_environment& env, output_port& port, const walk_result& walk) {
    if (options.count_only) port.stdout_bytes("Total matches " + std::to_string(walk.counters.match_count) + "\n");
    if (!walk.counters.output_done && walk.counters.match_count == 0) {
        port.stdout_bytes("target string was not found." + closing_end(env));
        return walk.file_skipped ? STATUS_NO_FILES : STATUS_NOT_FOUND;
    }
    return STATUS_FOUND;
}

// The specifications of a run and the files of the first, when they were
// expanded first to choose how to search them.
struct spec_list {
    char** specs;
    int count;
    std::optional<platform::found_files> first_files;

    platform::found_files files_of(int i, file_system& files) {
        if (i == 0 && first_files) return std::move(*first_files);
        return files.expand(specs[i], {}, i + 1 < count);
    }
};

// The message for a directory of files that could not be read whole, if any.
std::optional<std::string> directory_message(const platform::found_files& files, const message_formatter& messages) {
    const int err = files.directory_error();
    if (err == 0) return std::nullopt;
    return messages.name_and_reason("cannot read directory", files.directory_name(), platform::error_text(err));
}

// Searches the files one after another on this thread.
int search_in_turn(spec_list& specs, const run_options& options, run_environment& env, output_port& port,
                   const pattern_set& patterns) {
    const message_formatter messages(env.stderr_is_terminal);
    file_searcher searcher(options, env, port, patterns);
    walk_result walk;
    // Whether the run ends here, because the status-only search found the
    // string.
    const auto ends_the_run = [&](const file_tally& tally) {
        walk.add(tally);
        return options.status_only && tally.found;
    };
    for (int i = 0; i < specs.count; ++i) {
        bool found_the_stop = false;
        if (specs.specs[i] == std::string_view(STANDARD_INPUT_SPEC)) {
            found_the_stop = ends_the_run(searcher.search_standard_input());
        } else {
            const auto files = specs.files_of(i, env.files);
            if (const auto message = directory_message(files, messages)) port.stderr_text(*message);
            if (files.empty()) {
                port.stderr_text(messages.no_files_matching(specs.specs[i]));
                return STATUS_NO_FILES;
            }
            for (auto file = files.begin(); file != files.end() && !found_the_stop; ++file)
                found_the_stop = ends_the_run(searcher.search(*file));
        }
        if (found_the_stop) {
            port.stdout_bytes("target string was found" + closing_end(env));
            return STATUS_FOUND;
        }
    }
    return close_run(options, env, port, walk);
}

// Searches the files on env.search_threads worker threads while this thread
// expands the specifications and passes on, through port, each file's
// output in the order of the files, so that everything comes out as from
// search_in_turn: the pager counts and pauses here, and only here are keys
// read. A specification that names no file ends the run after the files
// before it, as it does in turn. While a directory is read, workers with
// nothing else to do search the files listed so far ahead of their turn.
// A run of one file, or one in which no thread starts, is searched in turn.
class threaded_walk {
public:
    threaded_walk(spec_list& specs, const run_options& options, run_environment& env, output_port& port,
                  const pattern_set& patterns)
        : specs_(specs), options_(options), env_(env), port_(port), patterns_(patterns),
          threads_(static_cast<std::size_t>(env.search_threads)), messages_(env.stderr_is_terminal),
          ahead_(threads_, env.output_budget) {}

    int run() {
        std::optional<std::string> unmatched;
        for (int i = 0; i < specs_.count && !unmatched; ++i) {
            auto files = list_files(i);
            const bool one_file = specs_.count == 1 && files.size() <= 1;
            if (i == 0 && (one_file || !start_pool())) {
                specs_.first_files = std::move(files);
                return search_in_turn(specs_, options_, env_, port_, patterns_);
            }
            if (const auto message = directory_message(files, messages_)) {
                // Its place is after the files before it.
                replay_all();
                port_.stderr_text(*message);
            }
            if (files.empty()) unmatched = specs_.specs[i];
            hand_out_in_turn(std::move(files));
        }
        pool_->close();
        replay_all();
        if (unmatched) {
            port_.stderr_text(messages_.no_files_matching(*unmatched));
            return STATUS_NO_FILES;
        }
        walk_result walk;
        for (const walk_result& worker_walk : walks_) walk.add(worker_walk);
        return close_run(options_, env_, port_, walk);
    }

private:
    // A file in its turn: where it is in its list, and its entry among the
    // files searched ahead.
    struct list_file {
        const platform::found_files* list;
        std::size_t at;
        listed_file* ahead;
    };
    using pool = file_pool<list_file, listed_file*>;

    // Files listed are handed out to search ahead in batches, the first of
    // two files (one file alone is searched in turn), each twice the one
    // before up to the largest: a hand-out wakes the workers.
    static constexpr std::size_t FIRST_AHEAD_BATCH = 2;
    static constexpr std::size_t LARGEST_AHEAD_BATCH = 256;

    // Starts the workers once; false when none started.
    bool start_pool() {
        if (pool_) return pool_->started() > 0;
        recorders_ = std::vector<recording_port>(threads_);
        walks_ = std::vector<walk_result>(threads_);
        for (auto& recorder : recorders_)
            searchers_.push_back(std::make_unique<file_searcher>(options_, env_, recorder, patterns_));
        pool_.emplace(
            threads_, [this](std::size_t worker, const list_file& file, result_writer& writer) {
                search_in_its_turn(worker, file, writer);
            },
            [this](std::size_t worker, listed_file* const& file) { search_ahead(worker, *file); },
            env_.output_budget);
        return pool_->started() > 0;
    }

    // The files spec names, handing out those listed to search ahead while
    // the listing goes on.
    platform::found_files list_files(int i) {
        listed_.clear();
        std::vector<listed_file*> batch;
        std::size_t batch_size = FIRST_AHEAD_BATCH;
        const auto on_found = [&](std::string_view directory, std::string_view listed_name) {
            listed_.push_back(&ahead_.add(directory, listed_name));
            batch.push_back(listed_.back());
            if (batch.size() < batch_size || !start_pool()) return;
            pool_->add_ahead(std::exchange(batch, {}));
            batch_size = std::min(2 * batch_size, LARGEST_AHEAD_BATCH);
            replayed_ += pool_->replay_some(replay_, false);
        };
        auto files = env_.files.expand(specs_.specs[i], on_found, i + 1 < specs_.count);
        if (pool_) pool_->drop_ahead();
        assert(listed_.size() == files.size());
        return files;
    }

    // Adds the files of a list to search in their turn, after all before.
    void hand_out_in_turn(platform::found_files files) {
        const platform::found_files& list = lists_.emplace_back(std::move(files));
        std::vector<list_file> items(list.size());
        for (std::size_t at = 0; at < list.size(); ++at) items[at] = {&list, at, listed_[list.listed_at(at)]};
        added_ += items.size();
        pool_->add(std::move(items));
        replayed_ += pool_->replay_some(replay_, false);
    }

    void replay_all() {
        while (replayed_ < added_) replayed_ += pool_->replay_some(replay_, true);
    }

    void search_in_its_turn(std::size_t worker, const list_file& file, result_writer& writer) {
        std::string events;
        file_tally tally;
        if (ahead_.take(*file.ahead, events, tally)) {
            writer.add_encoded(events);
        } else {
            recorders_[worker].record_into(writer);
            tally = searchers_[worker]->search((*file.list)[file.at]);
        }
        walks_[worker].add(tally);
    }

    void search_ahead(std::size_t worker, listed_file& file) {
        if (!ahead_.begin(file, worker)) return;
        limited_events events(ahead_.room(worker));
        recorders_[worker].record_into(events);
        const file_tally tally = searchers_[worker]->search(file.file());
        ahead_.finish(file, events, tally);
    }

    spec_list& specs_;
    const run_options& options_;
    run_environment& env_;
    output_port& port_;
    const pattern_set& patterns_;
    const std::size_t threads_;
    const message_formatter messages_;
    const std::function<void(std::uint8_t, std::string_view)> replay_ = [this](std::uint8_t kind,
                                                                              std::string_view bytes) {
        replay_event(port_, kind, bytes);
    };
    std::vector<recording_port> recorders_;
    std::vector<std::unique_ptr<file_searcher>> searchers_;
    std::vector<walk_result> walks_;  // per worker
    searched_ahead ahead_;
    // The lists stay whole, with their names only, and the pool holds where
    // each file is in them, so that memory grows with the names alone.
    std::deque<platform::found_files> lists_;
    std::vector<listed_file*> listed_;  // the current specification's, as listed
    std::size_t added_ = 0;
    std::size_t replayed_ = 0;
    // Last, so that the workers end before what they use goes.
    std::optional<pool> pool_;
};

// Searches the files of the specifications argv[0..count-1] in order and
// writes the closing messages; returns the exit status. Status-only runs
// search in turn, so that no file after the first match is opened, and so
// does a run that reads standard input, which may be the terminal whose
// keys the pager reads.
int search_specifications(char** specs, int count, const run_options& options, run_environment& env,
                          output_port& port, const pattern_set& patterns) {
    assert(count >= 1 && patterns.patterns().size() <= static_cast<std::size_t>(MAX_PATTERNS));
    const bool reads_standard_input = std::any_of(specs, specs + count, [](const char* spec) {
        return spec == std::string_view(STANDARD_INPUT_SPEC);
    });
    spec_list list{specs, count, std::nullopt};
    if (env.search_threads <= 1 || options.status_only || reads_standard_input)
        return search_in_turn(list, options, env, port, patterns);
    return threaded_walk(list, options, env, port, patterns).run();
}

// As many threads as there are processors to run them, and as the address
// space holds with their stacks, read areas and output budgets (one for the
// files in their turn, one for those searched ahead).
int search_threads() {
    constexpr long long PER_THREAD = read_area_size(SEARCH_BUF_SIZE) + 2 * file_pool<int>::BUDGET;
    return std::min({platform::usable_processors(), MAX_SEARCH_THREADS,
                     platform::threads_within_address_space(PER_THREAD)});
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
    const pattern_set patterns(split_patterns(argv[arg++], options.ignore_case, MAX_PATTERNS));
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
                                stdout_is_pipe,
                                search_threads()};
    return run_zorafind(argc, argv, environment);
}

}  // namespace zorafind
