// Searches of real and generated files compared with GNU grep in the C
// locale: the lines (option h), the offset of each line's first match
// (option n, against grep -b -o), the count (option c, against grep -o) and
// the files listed (option l). grep -i folds ASCII only in the C locale, as
// the default search does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

namespace fs = std::filesystem;

const std::string NOT_FOUND = "target string was not found.";

// The files a specification DIR/*SUFFIX names: regular files (or links to
// them) whose names do not start with a dot, in byte order of names.
std::vector<std::string> files_named(const fs::path& dir, const std::string& suffix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' || !fs::is_regular_file(entry.path())) continue;
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back((dir / n).string());
    return paths;
}

struct search_target {
    std::vector<std::string> specs;  // as given to zorafind
    std::vector<std::string> files;  // the files they name, in search order
};

search_target target_of(const std::vector<std::pair<fs::path, std::string>>& dirs) {
    search_target t;
    for (const auto& [dir, suffix] : dirs) {
        t.specs.push_back((dir / ("*" + suffix)).string());
        const auto files = files_named(dir, suffix);
        t.files.insert(t.files.end(), files.begin(), files.end());
    }
    return t;
}

std::string grep(const std::vector<std::string>& flags, const std::string& pattern, bool ignore_case,
                 const std::vector<std::string>& files) {
    std::vector<std::string> argv{"env", "LC_ALL=C", "grep", "-a", "-F"};
    if (ignore_case) argv.push_back("-i");
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {"-e", pattern, "--"});
    argv.insert(argv.end(), files.begin(), files.end());
    const run_result r = run_command(argv, "", std::nullopt, 120s);
    EXPECT_LE(r.status, 1) << r.err;
    return r.out;
}

// What zorafind must print, derived from grep's output.
struct grep_expectation {
    std::string lines;    // option h
    std::string offsets;  // options n and h
    std::string count;    // option c
    std::string list;     // option l
};

// "OFFSET: line" for each matching line, OFFSET from the first of the line's
// matches that grep -b -o reports.
std::string offset_lines(const std::string& pattern, bool ignore_case, const std::vector<std::string>& files) {
    // Both as "path\0N:..." so that lines of different files never mix.
    std::map<std::string, std::string> first_offset;
    for (const auto& match : lines_of(grep({"-Z", "-H", "-n", "-b", "-o"}, pattern, ignore_case, files))) {
        const auto number_end = match.find(':', match.find('\0'));
        const auto offset_end = match.find(':', number_end + 1);
        first_offset.try_emplace(match.substr(0, number_end),
                                 match.substr(number_end + 1, offset_end - number_end - 1));
    }
    std::string out;
    for (const auto& line : lines_of(grep({"-Z", "-H", "-n"}, pattern, ignore_case, files))) {
        const auto number_end = line.find(':', line.find('\0'));
        out += first_offset[line.substr(0, number_end)] + ": " + line.substr(number_end + 1) + "\n";
    }
    return out;
}

grep_expectation expect_from_grep(const std::string& pattern, bool ignore_case,
                                  const std::vector<std::string>& files) {
    grep_expectation e;
    e.lines = grep({"-h"}, pattern, ignore_case, files);
    e.offsets = offset_lines(pattern, ignore_case, files);
    const std::string matches = grep({"-h", "-o"}, pattern, ignore_case, files);
    const auto count = std::count(matches.begin(), matches.end(), '\n');
    e.count = "Total matches " + std::to_string(count) + "\n";
    for (const auto& path : lines_of(grep({"-l"}, pattern, ignore_case, files)))
        e.list += fs::path(path).filename().string() + "\n";
    if (e.lines.empty()) {
        e.lines = e.offsets = e.list = NOT_FOUND;
        e.count += NOT_FOUND;
    }
    return e;
}

void expect_same_as_grep(const search_target& target, const std::vector<std::string>& patterns) {
    ASSERT_FALSE(target.files.empty());
    for (const auto& pattern : patterns) {
        for (const bool ignore_case : {true, false}) {
            SCOPED_TRACE("pattern [" + pattern + "]" + (ignore_case ? "" : " exact case"));
            const grep_expectation e = expect_from_grep(pattern, ignore_case, target.files);
            const std::string m = ignore_case ? "" : "m";
            const auto run = [&](const std::string& options) {
                std::vector<std::string> args{"/" + options + m, pattern};
                args.insert(args.end(), target.specs.begin(), target.specs.end());
                const run_result r = run_zorafind(args, "", std::nullopt, 120s);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.status, e.lines == NOT_FOUND ? 1 : 0);
                return r.out;
            };
            EXPECT_EQ(run("h"), e.lines);
            EXPECT_EQ(run("nh"), e.offsets);
            EXPECT_EQ(run("c"), e.count);
            EXPECT_EQ(run("l"), e.list);
        }
    }
}

TEST(grep_oracle, system_headers) {
    if (!fs::is_directory("/usr/include")) GTEST_SKIP() << "no /usr/include";
    expect_same_as_grep(target_of({{"/usr/include", ".h"}}),
                        {"include", "define", "_", "e", "extern \"C\"", "__attribute__ ((",
                         "  ", "unsigned long int", "a string found nowhere at all"});
}

TEST(grep_oracle, cpp_library_headers) {
    fs::path bits;
    if (fs::is_directory("/usr/include/c++"))
        for (const auto& version : fs::directory_iterator("/usr/include/c++"))
            if (fs::is_directory(version.path() / "bits")) bits = version.path() / "bits";
    if (bits.empty()) GTEST_SKIP() << "no C++ library headers";
    expect_same_as_grep(target_of({{bits, ""}}),
                        {"template<typename", "noexcept", "return", "::", "_GLIBCXX_", "x", "constexpr"});
}

// A copy of the project's own sources, so that edits made while the test
// runs cannot tell the two searches apart.
TEST(grep_oracle, own_sources) {
    const fs::path root = ZORAFIND_SOURCE_DIR;
    temp_dir copy;
    std::vector<std::pair<fs::path, std::string>> dirs;
    for (const char* sub : {"src", "src/pattern", "src/scan", "src/output", "src/console", "src/platform",
                            "src/run", "tests/e2e"}) {
        const fs::path dir = copy.make_dir(sub);
        for (const auto& file : files_named(root / sub, "")) fs::copy_file(file, dir / fs::path(file).filename());
        dirs.push_back({dir, ""});
    }
    expect_same_as_grep(target_of(dirs), {"zorafind", "settings", "#include", "std::", "(", "EXPECT_EQ("});
}

// Occurrences placed on and around every block edge, in lines of every
// length up to half a block, mixed case.
TEST(grep_oracle, generated_block_edges) {
    temp_dir dir;
    constexpr std::size_t BLOCK = 20480;
    std::mt19937 random(12345);
    std::string text;
    const std::string needle = "NeedLe";
    const auto filler = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "abcdefghij klmnopqrstuvwxyz."[random() % 28];
        return s;
    };
    while (text.size() < 12 * BLOCK) {
        const std::size_t edge = (text.size() / BLOCK + 1) * BLOCK;
        const std::size_t len = random() % 4 == 0 ? random() % (BLOCK / 2) : random() % 200;
        std::string line = filler(len);
        // Put a needle across, just before or just after the next edge, or
        // at a random place.
        const std::size_t spot = random() % 3 == 0 ? (edge - text.size() + random() % 13) - 6 : random() % (len + 1);
        if (spot <= line.size() && random() % 2 == 0) line.insert(spot, needle);
        if (random() % 5 == 0) line.insert(random() % (line.size() + 1), "needle");
        text += line + (random() % 10 == 0 ? "\r\n" : "\n");
    }
    text += "last needle";
    dir.write("edges.txt", text);
    dir.write("empty.txt", "");
    dir.write("exact.txt", std::string(BLOCK - 7, 'x') + "\nneedle\n" + std::string(BLOCK - 1, 'y') + "\nNEEDLE");
    expect_same_as_grep(target_of({{dir.path(), ".txt"}}), {"needle", "NeedLe", "e", "needle\r"});
}

// Few letters, so that near misses, repeats and overlaps abound.
TEST(grep_oracle, generated_small_alphabet) {
    temp_dir dir;
    std::mt19937 random(54321);
    for (const char* name : {"one.txt", "two.txt"}) {
        std::string text;
        while (text.size() < 70000) {
            const std::size_t len = random() % 5 == 0 ? random() % 6000 : random() % 20;
            for (std::size_t i = 0; i < len; ++i) text += "abAB"[random() % 4];
            text += '\n';
        }
        dir.write(name, text);
    }
    expect_same_as_grep(target_of({{dir.path(), ".txt"}}), {"aab", "abab", "aaaa", "BaB", "a", "abababababa"});
}

std::vector<std::int64_t> occurrences(const std::string& text, const std::string& needle) {
    std::vector<std::int64_t> at;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size()))
        at.push_back(static_cast<std::int64_t>(p));
    return at;
}

// A line far longer than the block: it is searched in pieces, and no
// occurrence in it or after it is lost.
TEST(grep_oracle, line_longer_than_block_misses_nothing) {
    temp_dir dir;
    std::string long_line(100000, 'y');
    long_line.replace(50000, 6, "needle");
    long_line.replace(long_line.size() - 6, 6, "needle");
    const std::string text = "a short needle line\n" + long_line + "\nafter needle 1\nneedle after 2\nnone\nneedle";
    dir.write("long.txt", text);
    const std::string d = dir.path().string();

    const auto at = occurrences(text, "needle");
    std::string offsets;
    for (const auto a : at) offsets += std::to_string(a) + "\n";
    const run_result with_offsets = run_zorafind({"/nh", "needle", "long.txt"}, d);
    std::string printed_offsets;
    const auto pieces = lines_of(with_offsets.out);
    for (const auto& piece : pieces) {
        printed_offsets += piece.substr(0, piece.find(':')) + "\n";
        EXPECT_NE(piece.find("needle"), std::string::npos) << piece.substr(0, 80);
    }
    EXPECT_EQ(printed_offsets, offsets);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], std::to_string(at[0]) + ": a short needle line");
    EXPECT_EQ(pieces[3], std::to_string(at[3]) + ": after needle 1");
    EXPECT_EQ(pieces[4], std::to_string(at[4]) + ": needle after 2");
    EXPECT_EQ(pieces[5], std::to_string(at[5]) + ": needle");
    // The two pieces of the long line are parts of it, the second its end.
    const auto piece_text = [&](int i) { return pieces[i].substr(pieces[i].find(": ") + 2); };
    EXPECT_NE(long_line.find(piece_text(1)), std::string::npos);
    EXPECT_TRUE(long_line.ends_with(piece_text(2)));

    const run_result counted = run_zorafind({"/c", "needle", "long.txt"}, d);
    EXPECT_EQ(counted.out, "Total matches " + std::to_string(at.size()) + "\n");
    const run_result listed = run_zorafind({"/l", "needle", "long.txt"}, d);
    EXPECT_EQ(listed.out, "long.txt\n");
}

}  // namespace
}  // namespace zorafind::e2e
