#include "run/driver.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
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
#include "run/chunked_file.h"
#include "run/file_pool.h"
#include "run/out_of_memory.h"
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
            run.port.stderr_text(message_formatter(run.environment.stderr_is_terminal).invalid_option(c));
            run.show_help(0);
            return option_verdict::stop;
        }
    }
    return option_verdict::go_on;
}

// The threads beyond the workers that may set up the pages of mapped files
// at once, so that a run's threads stay within its budget. A worker takes
// some only for a file searched alone: one that no other waits behind,
// while other workers wait for work. Beside searches that keep every
// processor busy, helpers would only take turns with them. Any thread may
// take and give back.
class page_helpers {
public:
    // What the workers do now: how many wait for work, and whether work
    // waits that none has taken.
    struct workers_now {
        std::function<int()> idle;
        std::function<bool()> work_waiting;
    };

    page_helpers(int count, workers_now workers) : free_(count), workers_(std::move(workers)) {}

    bool searched_alone() const { return workers_.idle() > 0 && !workers_.work_waiting(); }

    // Up to MAP_HELPERS of the free ones, no more than workers are idle.
    int take() {
        const int wanted = std::min(MAP_HELPERS, workers_.idle());
        int free = free_.load(std::memory_order_relaxed);
        while (free > 0 && !free_.compare_exchange_weak(free, free - std::min(free, wanted))) {
        }
        return std::max(0, std::min(free, wanted));
    }
    void give_back(int count) { free_.fetch_add(count, std::memory_order_relaxed); }

private:
    std::atomic<int> free_;
    const workers_now workers_;
};

// A source's bytes, always read.
class unmapped_source : public byte_source {
public:
    explicit unmapped_source(byte_source& source) : source_(source) {}
    read_result read(unsigned char* dst, std::size_t max) override { return source_.read(dst, max); }
    std::int64_t expected_size() const override { return source_.expected_size(); }
    bool rewind() override { return source_.rewind(); }

private:
    byte_source& source_;
};

// Searches found files one at a time, writing through a port. Each searcher
// has its own scanner over the run's pattern set, which it only reads, its
// own read area and its own reporter, so that searchers may work on
// several threads at once.
class file_searcher {
public:
    // A searcher among others takes the helpers of a mapped file from
    // helpers; one alone (helpers null) takes MAP_HELPERS, or searches a
    // large file in chunks on chunk_threads threads when there are two or more.
    file_searcher(const run_options& options, run_environment& env, output_port& port,
                  const pattern_set& patterns, page_helpers* helpers = nullptr, int chunk_threads = 0)
        : options_(options), files_(env.files), port_(port), messages_(env.stderr_is_terminal),
          patterns_(patterns), scanner_(patterns), reporter_(options, port, env.stdout_is_terminal),
          stdout_is_terminal_(env.stdout_is_terminal), helpers_(helpers), chunk_threads_(chunk_threads) {
        // On the thread that starts the workers, before they start: the
        // system maps such an area's memory, and on a worker that would
        // wait for the page faults of all the others' reads.
        if (helpers_) read_area();
    }

    // Searches one found file; returns what it counted.
    file_tally search(const platform::found_file& file) { return *search_opened(file, false); }

    // As search, but a file as large as one that maps is left unsearched
    // (nullopt), having printed nothing.
    std::optional<file_tally> search_unless_large(const platform::found_file& file) {
        return search_opened(file, true);
    }

    // As search, for standard input.
    file_tally search_standard_input() {
        const std::unique_ptr<byte_source> source = files_.open_standard_input();
        if (!source) return skip_standard_output(STANDARD_INPUT_NAME);
        return search_source(*source, STANDARD_INPUT_NAME, STANDARD_INPUT_NAME);
    }

private:
    std::optional<file_tally> search_opened(const platform::found_file& file, bool unless_large) {
        int err = 0;
        platform::file_identity identity;
        const std::unique_ptr<byte_source> source = files_.open(file, err, identity);
        if (!source) return skip(messages_.name_and_reason("cannot open", file.path, platform::error_text(err)));
        if (files_.is_standard_output(identity)) return skip_standard_output(file.path);
        if (unless_large && source->expected_size() >= MAP_MIN_SIZE) return std::nullopt;
        return search_source(*source, file.name, file.path);
    }

    file_tally search_source(byte_source& source, const std::string& name, const std::string& path) {
        reporter_.start_file({name, !options_.hide_names});
        scan_mode mode{options_.status_only, options_.list_only, options_.count_only};
        // A large file among others is read: mapped, the page faults of all
        // would wait on each other.
        const bool large = source.expected_size() >= MAP_MIN_SIZE;
        const bool among_busy = helpers_ && large && !helpers_->searched_alone();
        const helpers_lease helpers(large && !among_busy ? helpers_ : nullptr);
        if (helpers_) mode.map_helpers = helpers.count;
        unmapped_source unmapped(source);
        const std::optional<chunked_file> chunked =
            search_in_chunks_if_large(source, patterns_, options_, mode, reporter_, port_, stdout_is_terminal_,
                                      chunk_threads_);
        const scan_outcome outcome = chunked ? chunked->outcome
                                             : search_file(scanner_, among_busy ? unmapped : source, reporter_,
                                                           mode, SEARCH_BUF_SIZE, read_area());
        file_tally tally;
        if (outcome.read_error != 0)
            tally = skip(messages_.name_and_reason("read error in", path, platform::error_text(outcome.read_error)));
        tally.counters = chunked ? chunked->counters : reporter_.take_counters();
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

    // The page helpers of one file, given back when its search ends.
    struct helpers_lease {
        explicit helpers_lease(page_helpers* from) : from(from), count(from ? from->take() : 0) {}
        ~helpers_lease() {
            if (from) from->give_back(count);
        }
        helpers_lease(const helpers_lease&) = delete;
        helpers_lease& operator=(const helpers_lease&) = delete;
        page_helpers* const from;
        const int count;
    };

    const run_options& options_;
    file_system& files_;
    output_port& port_;
    const message_formatter messages_;
    const pattern_set& patterns_;
    pattern_scanner scanner_;
    match_reporter reporter_;
    const bool stdout_is_terminal_;
    page_helpers* const helpers_;
    const int chunk_threads_;
    // Made on the first search, or with a searcher among others, and not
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

// Ends the run at a specification that found no file. A shell hands over a
// directory (or a FIFO, a device) where a wildcard it expanded met one:
// the user is told how to let Zorafind expand it to the files alone.
int end_at_unmatched(const char* spec, run_environment& env, output_port& port, const message_formatter& messages) {
    port.stderr_text(messages.no_files_matching(spec));
    switch (env.files.kind_of(spec)) {
    case platform::name_kind::directory: port.stderr_text(messages.not_a_file(spec, "a directory")); break;
    case platform::name_kind::fifo: port.stderr_text(messages.not_a_file(spec, "a FIFO")); break;
    case platform::name_kind::device: port.stderr_text(messages.not_a_file(spec, "a device")); break;
    case platform::name_kind::other: break;
    }
    return STATUS_NO_FILES;
}

// Searches the files one after another on this thread.
int search_in_turn(spec_list& specs, const run_options& options, run_environment& env, output_port& port,
                   const pattern_set& patterns) {
    const message_formatter messages(env.stderr_is_terminal);
    // Each file is searched alone: a large one on the run's workers.
    file_searcher searcher(options, env, port, patterns, nullptr, env.search_threads);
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
            if (files.empty()) return end_at_unmatched(specs.specs[i], env, port, messages);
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

// The run's own events, recorded among a file's output on a worker and
// acted on when they are replayed, in their turn.
enum run_event : std::uint8_t {
    FILE_TALLY = RUN_EVENTS,  // what the search of a file counted
    NAMED_NOTHING,            // a specification of one name names no file: the run ends here
    OUT_OF_MEMORY,            // the search of a file ran out of memory: the run ends here
};

static_assert(std::is_trivially_copyable_v<file_tally> && std::is_trivially_copyable_v<int>);

template <class T>
std::string_view bytes_of(const T& value) {
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

template <class T>
T value_of(std::string_view bytes) {
    assert(bytes.size() == sizeof(T));
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// Searches the files on env.search_threads worker threads while this thread
// expands the specifications and passes on, through port, each file's
// output in the order of the files, so that everything comes out as from
// search_in_turn: the pager counts and pauses here, and only here are keys
// read. A specification that names no file ends the run after the files
// before it, as it does in turn. While a directory is read, workers with
// nothing else to do search the files listed so far ahead of their turn.
// A specification of one name (as a shell's expansion of a wildcard gives
// thousands of) is expanded by the worker that searches its file, so that
// this thread only hands such names out; past one that names nothing, the
// workers may open files that nothing of is printed. A run of one file, or
// one in which no thread starts, is searched in turn.
class threaded_walk {
public:
    threaded_walk(spec_list& specs, const run_options& options, run_environment& env, output_port& port,
                  const pattern_set& patterns)
        : specs_(specs), options_(options), env_(env), port_(port), patterns_(patterns),
          threads_(static_cast<std::size_t>(env.search_threads)), messages_(env.stderr_is_terminal),
          ahead_(threads_, env.output_budget) {}

    int run() {
        std::optional<int> listed_nothing;
        for (int i = 0; i < specs_.count && !run_ended() && !listed_nothing; ++i) {
            if (i > 0 && platform::names_one_file(specs_.specs[i])) {
                hand_out_named(i);
                continue;
            }
            hand_out_named_now();
            auto files = list_files(i);
            const bool one_file = specs_.count == 1 && files.size() <= 1;
            if (i == 0 && (one_file || !start_pool())) {
                specs_.first_files = std::move(files);
                return search_in_turn(specs_, options_, env_, port_, patterns_);
            }
            if (const auto message = directory_message(files, messages_)) {
                // Its place is after the files before it.
                replay_all();
                if (run_ended()) break;
                port_.stderr_text(*message);
            }
            if (files.empty()) listed_nothing = i;
            else hand_out_in_turn(std::move(files));
        }
        hand_out_named_now();
        pool_->close();
        replay_all();
        if (out_of_memory_) {
            port_.stderr_text(OUT_OF_MEMORY_MESSAGE);
            return STATUS_OUT_OF_MEMORY;
        }
        // A name handed out before the listing that found nothing comes
        // before it.
        if (const std::optional<int> unmatched = named_nothing_ ? named_nothing_ : listed_nothing)
            return end_at_unmatched(specs_.specs[*unmatched], env_, port_, messages_);
        return close_run(options_, env_, port_, walk_);
    }

private:
    // A file in its turn: where it is in its list, and its entry among the
    // files searched ahead; or, without a list, the file argument of one
    // name at, to be expanded where it is searched.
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
    // Specifications of one name are handed out in batches as well.
    static constexpr std::size_t FIRST_NAMED_BATCH = 4;
    static constexpr std::size_t LARGEST_NAMED_BATCH = 256;

    // Starts the workers once; false when none started.
    bool start_pool() {
        if (pool_) return pool_->started() > 0;
        recorders_ = std::vector<recording_port>(threads_);
        for (auto& recorder : recorders_)
            searchers_.push_back(std::make_unique<file_searcher>(options_, env_, recorder, patterns_, &helpers_));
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
        hand_out(std::move(items));
    }

    // Adds the file argument of one name at i to search in its turn.
    void hand_out_named(int i) {
        named_.push_back({nullptr, static_cast<std::size_t>(i), nullptr});
        if (named_.size() < named_batch_) return;
        hand_out_named_now();
        named_batch_ = std::min(2 * named_batch_, LARGEST_NAMED_BATCH);
    }

    void hand_out_named_now() {
        if (!named_.empty()) hand_out(std::exchange(named_, {}));
    }

    void hand_out(std::vector<list_file> items) {
        added_ += items.size();
        pool_->add(std::move(items));
        replayed_ += pool_->replay_some(replay_, false);
    }

    void replay_all() {
        while (replayed_ < added_) replayed_ += pool_->replay_some(replay_, true);
    }

    // Passes on one recorded event; past the end of the run, the files
    // still searched are not.
    void replay(std::uint8_t kind, std::string_view bytes) {
        if (run_ended()) return;
        switch (kind) {
        case FILE_TALLY: walk_.add(value_of<file_tally>(bytes)); break;
        case NAMED_NOTHING: named_nothing_ = value_of<int>(bytes); break;
        case OUT_OF_MEMORY: out_of_memory_ = true; break;
        default: replay_event(port_, kind, bytes); return;
        }
        if (run_ended()) workers_stop_.store(true, std::memory_order_relaxed);
    }

    bool run_ended() const { return named_nothing_ || out_of_memory_; }

    // A file whose search runs out of memory ends the run in its turn, after
    // what it printed so far, as on one thread.
    void search_in_its_turn(std::size_t worker, const list_file& file, result_writer& writer) {
        if (workers_stop_.load(std::memory_order_relaxed)) return;
        throw_when_out_of_memory();
        try {
            search_file_in_its_turn(worker, file, writer);
        } catch (const std::bad_alloc&) {
            try {
                writer.add(OUT_OF_MEMORY, {});
            } catch (const std::bad_alloc&) {
                end_out_of_memory();
            }
        }
    }

    void search_file_in_its_turn(std::size_t worker, const list_file& file, result_writer& writer) {
        std::string events;
        file_tally tally;
        if (!file.list) {
            const int spec = static_cast<int>(file.at);
            const platform::found_files files = env_.files.expand(specs_.specs[spec], {}, false);
            if (files.empty()) return writer.add(NAMED_NOTHING, bytes_of(spec));
            recorders_[worker].record_into(writer);
            tally = searchers_[worker]->search(files[0]);
        } else if (ahead_.take(*file.ahead, events, tally)) {
            writer.add_encoded(events);
        } else {
            recorders_[worker].record_into(writer);
            tally = searchers_[worker]->search((*file.list)[file.at]);
        }
        writer.add(FILE_TALLY, bytes_of(tally));
    }

    // A search ahead that runs out of memory gives the file up: its turn
    // searches it again. So does a large file, whose search outlasts any
    // listing: the worker whose turn came to it first would only wait for
    // the search ahead to end.
    void search_ahead(std::size_t worker, listed_file& file) {
        if (workers_stop_.load(std::memory_order_relaxed) || !ahead_.begin(file, worker)) return;
        throw_when_out_of_memory();
        limited_events events(ahead_.room(worker));
        recorders_[worker].record_into(events);
        std::optional<file_tally> tally;
        try {
            tally = searchers_[worker]->search_unless_large(file.file());
        } catch (const std::bad_alloc&) {
        }
        if (!tally) events.give_up();
        ahead_.finish(file, events, tally.value_or(file_tally{}));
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
        replay(kind, bytes);
    };
    std::vector<recording_port> recorders_;
    page_helpers helpers_{env_.page_helpers,
                          {[this] { return pool_->idle_workers(); }, [this] { return pool_->work_waiting(); }}};
    std::vector<std::unique_ptr<file_searcher>> searchers_;
    walk_result walk_;  // of the files replayed
    // The file argument of one name replayed that named nothing, or a file
    // replayed whose search ran out of memory; the run ends there, and the
    // workers search nothing more.
    std::optional<int> named_nothing_;
    bool out_of_memory_ = false;
    std::atomic<bool> workers_stop_{false};
    searched_ahead ahead_;
    // The lists stay whole, with their names only, and the pool holds where
    // each file is in them, so that memory grows with the names alone.
    std::deque<platform::found_files> lists_;
    std::vector<listed_file*> listed_;  // the current specification's, as listed
    std::vector<list_file> named_;      // specifications of one name not handed out yet
    std::size_t named_batch_ = FIRST_NAMED_BATCH;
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

// How many threads search, and how many more may set up mapped pages.
struct thread_plan {
    int workers = 1;
    int page_helpers = 0;
};

// Under a limit of the address space, threads take stacks of this size (the
// deepest search uses a small part of it), and the mappings of all files
// searched at once take no more than a quarter of what is left at the start.
constexpr std::size_t LIMITED_STACK = 1024 * 1024;

// As many workers as there are processors to run them, and as the limits
// leave room for: one descriptor each, beside one for this thread's
// listing of a directory and one for the terminal; and, under a limit of
// the address space, no more than fill half of it with their stacks, read
// areas and output budgets (one for the files in their turn, one for those
// searched ahead), the page helpers' stacks and a malloc arena all share.
// The page helpers fill the run's threads up to the processors plus
// RUN_THREADS_OVER_PROCESSORS.
thread_plan plan_threads(long long address_space) {
    const int processors = platform::usable_processors();
    thread_plan plan;
    plan.workers = std::min(processors, MAX_SEARCH_THREADS);
    constexpr int KEPT_DESCRIPTORS = 2;
    plan.workers = std::min(plan.workers, platform::descriptors_left(MAX_SEARCH_THREADS + KEPT_DESCRIPTORS) -
                                              KEPT_DESCRIPTORS);
    plan.page_helpers = MAP_HELPERS;
    if (address_space >= 0) {
        platform::fit_threads_in_address_space(LIMITED_STACK, 1);
        constexpr long long PER_WORKER = LIMITED_STACK + read_area_size(SEARCH_BUF_SIZE) + 2 * file_pool<int>::BUDGET;
        const long long for_workers = address_space / 2 - static_cast<long long>(MAP_HELPERS * LIMITED_STACK);
        plan.workers = static_cast<int>(std::min<long long>(plan.workers, for_workers / PER_WORKER));
    }
    plan.workers = std::max(1, plan.workers);
    // This thread, the workers and the helpers.
    plan.page_helpers = std::clamp(processors + RUN_THREADS_OVER_PROCESSORS - 1 - plan.workers, 0, MAP_HELPERS);
    return plan;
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
    const bool stderr_is_terminal = platform::stderr_is_terminal();
    console_device device(stderr_is_terminal);
    // After the device, which keeps descriptors of its own.
    const long long address_space = platform::address_space_left();
    const thread_plan threads = plan_threads(address_space);
    system_files files(address_space < 0 ? -1 : address_space / 4);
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
                                threads.workers};
    environment.page_helpers = threads.page_helpers;
    return run_zorafind(argc, argv, environment);
}

}  // namespace zorafind
