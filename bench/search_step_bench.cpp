// The search step on its own: the table-driven bm_search against the fast
// step, over spans of several sizes of generated C-like text, for a rare
// word, a common one, a folded one and a long one. Each iteration finds every
// occurrence in the span, as the scanner would with /c.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pattern/bm_walk.h"
#include "pattern/fast_search.h"
#include "pattern/multi_search.h"

namespace zorafind {
namespace {

// Built on the first call and kept for the whole run. The generator is seeded with a constant, so
// every run searches the same text. The loop stops at the first length of 1 MiB or more, which
// leaves room for every span registered below.
const std::string& sample_text() {
    static const std::string text = [] {
        const std::vector<std::string> words = {
            "int", "return", "const", "struct", "if", "for", "the", "of", "size_t", "char",
            "#include", "void", "static", "unsigned", "long", "value", "buffer", "(", ")", ";",
            "{", "}", "=", "->", "/*", "*/", "extern", "typedef", "define", "NULL"};
        std::mt19937 rng(1);
        std::string s;
        while (s.size() < (1u << 20)) {
            // The two draws stand in separate statements, which fixes their order. On average one
            // separator in nine is a newline.
            s += words[rng() % words.size()];
            s += rng() % 9 == 0 ? '\n' : ' ';
        }
        return s;
    }();
    return text;
}

// FAST is a compile-time constant, so choosing the search adds no branch to the timed loop.
template <bool FAST>
void count_all(benchmark::State& state, const char* needle, bool fold) {
    const auto span = static_cast<std::int64_t>(state.range(0));
    const auto* buffer = reinterpret_cast<const unsigned char*>(sample_text().data());
    bm_pattern pattern = compile_pattern(needle, fold);
    std::int64_t found = 0;
    for (auto _ : state) {
        // A search moves resume_pos past what it found. Without this reset, every iteration after
        // the first would start where the last one gave up and find nothing.
        pattern.resume_pos = 0;
        while (FAST ? fast_search(pattern, buffer, span - 1) : bm_search(pattern, buffer, span - 1)) ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * span);
}

// Several words found in passes, as the scanner does with /c: together with
// one filter scan, or one by one.
template <bool TOGETHER>
void several_words(benchmark::State& state, const char* words) {
    const auto span = static_cast<std::int64_t>(state.range(0));
    const auto* buffer = reinterpret_cast<const unsigned char*>(sample_text().data());
    std::vector<bm_pattern> patterns = split_patterns(words, false, 100);
    multi_search together;
    // The filter is prepared only when TOGETHER is set. If that fails, the benchmark is reported
    // with an error and returns before the timed loop.
    if (TOGETHER && !together.prepare(patterns)) {
        state.SkipWithError("no AVX2");
        return;
    }
    std::int64_t found = 0;
    for (auto _ : state) {
        for (auto& p : patterns) p.resume_pos = 0;
        if (TOGETHER) together.restart();
        // Passes go on until one finds nothing. With three hits for one word and one for another,
        // passes find 2, 1, 1 and 0, so the fourth ends the loop. A word that has run dry is still
        // asked in each later pass.
        for (bool quiet = false; !quiet;) {
            quiet = true;
            for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
                const bool hit = TOGETHER ? together.search(patterns, slot, buffer, span - 1, false)
                                          : fast_search(patterns[slot], buffer, span - 1);
                if (hit) {
                    ++found;
                    quiet = false;
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
    // The span counts once per iteration, however many words and passes go over it.
    state.SetBytesProcessed(state.iterations() * span);
}

// Where a failed search of each word would leave it, forecast at the last
// newline of each block's worth of the text: the walk back from the limit
// that a forecast of the stops makes once per block and pattern.
void stop_line_forecasts(benchmark::State& state, const char* words) {
    const std::vector<bm_pattern> patterns = split_patterns(words, false, 100);
    const auto* text = reinterpret_cast<const unsigned char*>(sample_text().data());
    const auto size = static_cast<std::int64_t>(sample_text().size());
    constexpr std::int64_t BLOCK = 20480;
    std::int64_t forecasts = 0;
    for (auto _ : state) {
        // Blocks start 20440 bytes apart and so overlap by 40: 0, 20440, 40880 and so on. The text
        // holds 51 of them, which makes 255 forecasts an iteration for five words.
        for (std::int64_t start = 0; start + BLOCK <= size; start += BLOCK - 40) {
            const auto* block = text + start;
            // The limit is an offset from the block's start, not from the text's. It relies on
            // each block holding a newline, as memrchr returns null otherwise.
            const std::int64_t end = static_cast<const unsigned char*>(memrchr(block, '\n', BLOCK)) - block;
            for (const bm_pattern& p : patterns) {
                benchmark::DoNotOptimize(forecast_stop_line(p, block, end));
                ++forecasts;
            }
        }
    }
    state.SetItemsProcessed(forecasts);
}

// Every word here is also in the sample's vocabulary, so pieces of the needle match often while
// the whole hardly ever does.
const char* const LONG_NEEDLE =
    "static const struct buffer value return size_t char int the of void long unsigned extern";
// Each copy is 88 characters and a space, so 3 copies give 267 characters and 40 give 3560.
std::string repeated(int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += std::string(LONG_NEEDLE) + " ";
    return s;
}
const std::string VERY_LONG_NEEDLE = repeated(3);
const std::string HUGE_NEEDLE = repeated(40);

// Benchmarks run after this returns and keep only the needle pointers, so needles must be literals
// or strings at namespace scope.
void register_all() {
    struct named {
        const char* name;
        const char* needle;
        bool fold;
    };
    for (const named& n : {named{"rare", "posix_fadvise", false}, named{"rare_folded", "posix_fadvise", true},
                           named{"common", "return", false}, named{"long", LONG_NEEDLE, false},
                           named{"very_long", VERY_LONG_NEEDLE.c_str(), false},
                           named{"huge", HUGE_NEEDLE.c_str(), false}}) {
        for (const bool fast : {false, true}) {
            const std::string name = std::string(fast ? "fast_search/" : "bm_search/") + n.name;
            auto* b = benchmark::RegisterBenchmark(name.c_str(), fast ? count_all<true> : count_all<false>,
                                                   n.needle, n.fold);
            // The huge needle is longer than the 1024-byte span, so it cannot occur there.
            b->Arg(1024)->Arg(20480)->Arg(262144);
        }
    }
    benchmark::RegisterBenchmark("stop_line_forecast/five_rare", stop_line_forecasts,
                                 "posix_fadvise\nstrncasecmp\nHyperbolic\nxmalloc\nUnicode");
    for (const named& n : {named{"four_rare_one_common", "posix_fadvise\nstrncasecmp\nHyperbolic\nxmalloc\nunsigned", false},
                           named{"five_rare", "posix_fadvise\nstrncasecmp\nHyperbolic\nxmalloc\nUnicode", false},
                           named{"two_common", "return\nstatic", false}}) {
        for (const bool together : {false, true}) {
            const std::string name = std::string(n.name) + (together ? "/together" : "/one_by_one");
            benchmark::RegisterBenchmark(name.c_str(), together ? several_words<true> : several_words<false>, n.needle)
                ->Arg(20480)
                ->Arg(262144);
        }
    }
}

}  // namespace
}  // namespace zorafind

int main(int argc, char** argv) {
    // The library takes its own flags out of argv first. Registration must come before the run,
    // which sees only what is registered by then.
    benchmark::Initialize(&argc, argv);
    zorafind::register_all();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
