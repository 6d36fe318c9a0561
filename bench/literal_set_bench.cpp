// Many words at once over real C headers (the machine's /usr/include, first
// 1 MiB), searched in blocks as the scanner does with /c: per block, passes
// over the patterns in slot order until one finds nothing, each occurrence
// counted and its pattern resuming after it. literal_set_finder (one
// Vectorscan scan per block) against multi_search (the nibble filter), with
// 20 and 100 words taken from C headers, exact and folded; once with every
// slot asked in every pass, once with a slot left out of a block's later
// passes after it found nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pattern/literal_set.h"
#include "pattern/multi_search.h"

namespace zorafind {
namespace {

constexpr std::size_t SAMPLE_BYTES = 1 << 20;
constexpr std::int64_t BLOCK = 20480;

// Words of C headers of every frequency: every 40th of the 4000 most frequent
// identifiers of four or more characters in 100 MB of a Debian system's
// /usr/include.
const char* const HEADER_WORDS[100] = {
    "return", "using", "have", "code", "OPENSSL_sk_insert", "brief", "range", "Instruction",
    "Rights", "info", "OCSP_BASICRESP", "DECLARE_ASN1_DUP_FUNCTION", "OSSL_CMP_ITAV", "files",
    "Section", "llvm_i64_ty", "added", "_Allocator", "Expected", "ossl_check_SSL_COMP_sk_type",
    "ossl_check_ASN1_GENERALSTRING_sk_type", "ossl_check_GENERAL_NAME_sk_type", "Number",
    "llvm_v4i32_ty", "ASN1_TFLG_OPTIONAL", "COPYING3", "__exec", "NAMING_AUTHORITY", "predicate",
    "timeout", "scalar", "IPAddrBlocks", "allocation", "sess", "internalformat", "x2000", "__beg",
    "ossl_check_SCT_type", "OSSL_CRMF_CERTTEMPLATE", "ossl_check_GENERAL_NAME_type", "diagnostic",
    "__glibcxx_function_requires", "EVENT", "OPENSSL_LH_doall", "_BinaryPredicate", "assume",
    "marked", "Contains", "service", "clist", "_M_ht", "bitmap", "FIXED", "MachineInstrBuilder",
    "NoUnwind", "seconds", "arbitrary", "ossl_check_const_SRP_gN_cache_sk_type", "_freefunc",
    "OSSL_HTTP_REQ_CTX_nbio_d2i", "ossl_check_const_PROFESSION_INFO_sk_type", "small", "__proj",
    "__to_intrin", "Action", "builtin", "pipeline", "Container", "reserve", "difference",
    "name_list", "CHECKED_I2D_OF", "Structure", "Perform", "hasSideEffects", "ignores",
    "filesystem", "creates", "compiled", "utilities", "constructors", "Generate", "GLint64",
    "__buf", "arrays", "Callback", "old_num", "stage", "ossl_check_OPENSSL_CSTRING_compfunc_type",
    "bio1", "SSL_CTRL_SET_CLIENT_SIGALGS", "OPENSSL_die", "ERR_LIB_ECDSA", "BIO_FP_READ",
    "arithmetic", "ossl_check_GENERAL_NAME_compfunc_type", "IPAddressRange", "__MACH__",
    "efficient", "important"};

// The first SAMPLE_BYTES of the system's headers, in path order; shorter
// when there are fewer.
const std::string& header_sample() {
    static const std::string text = [] {
        std::vector<std::filesystem::path> headers;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/include", ec))
            if (entry.is_regular_file() && entry.path().extension() == ".h") headers.push_back(entry.path());
        std::sort(headers.begin(), headers.end());
        std::string s;
        for (const auto& path : headers) {
            if (s.size() >= SAMPLE_BYTES) break;
            std::ifstream in(path, std::ios::binary);
            s.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        s.resize(std::min(s.size(), SAMPLE_BYTES));
        return s;
    }();
    return text;
}

std::vector<bm_pattern> header_words(int count, bool fold) {
    std::vector<bm_pattern> patterns;
    for (int i = 0; i < count; ++i) patterns.push_back(compile_pattern(HEADER_WORDS[i * (100 / count)], fold));
    return patterns;
}

// One engine behind the scanner's question: the next occurrence of a slot
// from its resume_pos within the block's limit, the slot then resuming
// after it.
struct finder_engine {
    literal_set_finder finder;
    bool prepare(const std::vector<bm_pattern>& patterns) { return finder.prepare(patterns); }
    void restart() { finder.restart(); }
    bool search(std::vector<bm_pattern>& patterns, std::size_t slot, const unsigned char* buffer,
                std::int64_t end) {
        bm_pattern& p = patterns[slot];
        const std::int64_t s = finder.next_occurrence(patterns, slot, buffer, p.resume_pos, end - p.length + 1);
        if (s < 0) return false;
        p.resume_pos = s + p.length;
        return true;
    }
};

struct filter_engine {
    multi_search filter;
    bool prepare(const std::vector<bm_pattern>& patterns) { return filter.prepare(patterns); }
    void restart() { filter.restart(); }
    bool search(std::vector<bm_pattern>& patterns, std::size_t slot, const unsigned char* buffer,
                std::int64_t end) {
        return filter.search(patterns, slot, buffer, end, false);
    }
};

template <class ENGINE>
void count_words(benchmark::State& state, int count, bool fold, bool leave_out_quiet) {
    const std::string& sample = header_sample();
    const auto* buffer = reinterpret_cast<const unsigned char*>(sample.data());
    const auto size = static_cast<std::int64_t>(sample.size());
    std::vector<bm_pattern> patterns = header_words(count, fold);
    ENGINE engine;
    if (size < BLOCK || !engine.prepare(patterns)) {
        state.SkipWithError("no headers in /usr/include, or the engine cannot serve the words");
        return;
    }
    std::vector<bool> quiet(patterns.size());
    std::int64_t found = 0;
    for (auto _ : state) {
        for (std::int64_t block = 0; block + BLOCK <= size; block += BLOCK) {
            const std::int64_t end = block + BLOCK - 1;
            for (auto& p : patterns) p.resume_pos = block;
            std::fill(quiet.begin(), quiet.end(), false);
            engine.restart();
            for (bool any = true; any;) {
                any = false;
                for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
                    if (quiet[slot]) continue;
                    if (engine.search(patterns, slot, buffer, end)) {
                        ++found;
                        any = true;
                    } else {
                        quiet[slot] = leave_out_quiet;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * (size / BLOCK * BLOCK));
    state.counters["occurrences"] =
        benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void register_all() {
    for (const int count : {20, 100}) {
        for (const bool fold : {false, true}) {
            for (const bool leave_out_quiet : {false, true}) {
                const std::string tail = std::to_string(count) + "_words/" + (fold ? "folded" : "exact") +
                                         (leave_out_quiet ? "/quiet_left_out" : "/every_slot");
                benchmark::RegisterBenchmark(("literal_set/" + tail).c_str(), count_words<finder_engine>,
                                             count, fold, leave_out_quiet);
                benchmark::RegisterBenchmark(("multi_search/" + tail).c_str(), count_words<filter_engine>,
                                             count, fold, leave_out_quiet);
            }
        }
    }
}

}  // namespace
}  // namespace zorafind

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zorafind::register_all();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
