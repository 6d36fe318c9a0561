// The lines of failed searches' stops forecast on a thread of their own, as
// a search with exact stops takes them: it reports exactly what it reports
// without them, call by call, and takes most of them.
#include "scan/stop_forecast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pattern/pattern_set.h"
#include "scan/search_file.h"
#include "scan/search_limits.h"
#include "reference_scan.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

// Lines of words, some of them the patterns, a few long ones among them.
std::string code_lines(std::mt19937& rng, std::size_t size, const std::vector<std::string>& needles,
                       std::size_t long_line) {
    const std::vector<std::string> words = {"int", "return", "const", "struct", "if", "(", ")", ";", "{", "}",
                                            "size_t", "#include", "buffer", "->", "value", "static", "= 0"};
    std::string text;
    while (text.size() < size) {
        const std::size_t length = rng() % 200 == 0 ? long_line : rng() % 90;
        std::string line;
        while (line.size() < length) {
            line += rng() % 300 == 0 ? needles[rng() % needles.size()] : words[rng() % words.size()];
            line += ' ';
        }
        text += line + '\n';
    }
    return text;
}

// Until forecast has its blocks ahead, or has forecast no more for
// still_ms: it stopped at a block it could not foresee, or a loaded
// machine left its thread waiting.
void wait_until_still(const stop_forecast& forecast, int still_ms) {
    std::uint64_t seen = 0;
    for (int still = 0; still < still_ms && forecast.blocks_forecast() < stop_forecast::BLOCKS_AHEAD; ++still) {
        if (forecast.blocks_forecast() != seen) still = 0;
        seen = forecast.blocks_forecast();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct scan_result {
    std::vector<recorded_match> matches;
    std::int64_t lines_taken = 0;
};

// The search of text for needles' lines, with stops forecast or not (and
// the forecast with speculators speculators); with a forecast given up to
// ahead_ms to forecast its blocks ahead first.
scan_result search(const std::string& text, const std::vector<std::string>& needles, bool fold, bool forecast,
                   int speculators = 0, int ahead_ms = 0) {
    std::vector<bm_pattern> patterns;
    for (const std::string& n : needles) patterns.push_back(compile_pattern(n, fold));
    const pattern_set set(std::move(patterns));
    pattern_scanner scanner(set);
    memory_source source(text, SIZE_MAX, 0, true, MAP_MIN_SIZE, true);
    memory_mapping bytes(text, SIZE_MAX);
    std::optional<stop_forecast> stops;
    if (forecast) stops.emplace(set, bytes, static_cast<std::int64_t>(SEARCH_BUF_SIZE), speculators, [] {});
    if (ahead_ms > 0) wait_until_still(*stops, ahead_ms);
    scan_mode mode;
    mode.map_helpers = 0;
    mode.forecast_stops = stops ? &*stops : nullptr;
    recording_sink sink(scanner.patterns(), false);
    std::vector<unsigned char> area(read_area_size(SEARCH_BUF_SIZE));
    search_file(scanner, source, sink, mode, SEARCH_BUF_SIZE, area);
    return {sink.matches, stops ? stops->lines_taken() : 0};
}

// What the plain scanner reports of text.
std::vector<recorded_match> reference(const std::string& text, const std::vector<std::string>& needles, bool fold) {
    std::vector<bm_pattern> patterns;
    for (const std::string& n : needles) patterns.push_back(compile_pattern(n, fold));
    memory_source source(text);
    recording_sink sink(patterns, false);
    std::vector<unsigned char> buffer(SEARCH_BUF_SIZE);
    reference_search_file(patterns, source, sink, {}, buffer);
    return sink.matches;
}

const std::vector<std::string> FIVE_WORDS = {"posix_fadvise", "strncasecmp", "Hyperbolic", "xmalloc", "Unicode"};
// Without speculators, with two, and with as many as may be.
const int SPECULATORS[] = {0, 2, stop_forecast::MOST_SPECULATORS};

// However much of it the search takes (that depends on how soon the
// forecast's thread runs), every call of the sink is the one it makes
// without a forecast: same block, same limit, same line.
TEST(stop_forecast, changes_nothing_the_search_reports) {
    const struct {
        const char* name;
        std::vector<std::string> needles;
        bool fold;
        std::size_t long_line;  // one pattern's lines need exact stops from the first too long
    } cases[] = {
        {"one word, a few long lines", {"posix_fadvise"}, false, 15000},
        {"one word, folded, lines over a block", {"POSIX_FADVISE"}, true, 30000},
        {"five words", FIVE_WORDS, false, 300},
        {"common and rare words", {"buffer", "xmalloc", "int", "posix_fadvise"}, false, 300},
        {"a word longer than the stops are forecast for", {std::string(300, 'x'), "struct"}, false, 300},
    };
    std::mt19937 rng(77);
    for (const auto& c : cases) {
        const std::string text = code_lines(rng, 3 << 20, c.needles, c.long_line);
        const scan_result plain = search(text, c.needles, c.fold, false);
        EXPECT_FALSE(plain.matches.empty()) << c.name;
        EXPECT_EQ(printed_lines(plain.matches), printed_lines(reference(text, c.needles, c.fold))) << c.name;
        for (const int speculators : SPECULATORS)
            for (const int ahead_ms : {0, 50})
                EXPECT_EQ(search(text, c.needles, c.fold, true, speculators, ahead_ms).matches, plain.matches)
                    << c.name << ", " << ahead_ms << " ms ahead, " << speculators << " speculators";
    }
}

// Once the forecast is ahead, the search takes a line for each of those
// blocks: none of the words occurs in the first 2 MB, so that every block
// there is foreseen, and the forecast fills its blocks ahead before the
// search begins.
TEST(stop_forecast, is_taken_where_it_is_ahead) {
    std::mt19937 rng(78);
    const std::string text = code_lines(rng, 2 << 20, {"int"}, 300) + code_lines(rng, 1 << 20, FIVE_WORDS, 300);
    for (const int speculators : SPECULATORS) {
        const scan_result forecast = search(text, FIVE_WORDS, false, true, speculators, 10000);
        EXPECT_GE(forecast.lines_taken, static_cast<std::int64_t>(stop_forecast::BLOCKS_AHEAD)) << speculators;
        EXPECT_EQ(printed_lines(forecast.matches), printed_lines(reference(text, FIVE_WORDS, false))) << speculators;
    }
}

}  // namespace
}  // namespace zorafind
