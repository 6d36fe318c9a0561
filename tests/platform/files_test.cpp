// Wildcard matching of names and the expansion of a specification into the
// files it names.
#include "platform/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorafind::platform {
namespace {

struct match_case {
    const char* pattern;
    const char* name;
    bool matches;
};

std::ostream& operator<<(std::ostream& out, const match_case& c) {
    return out << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

const match_case MATCH_CASES[] = {
    {"*", "a.txt", true},
    {"*.txt", "a.txt", true},
    {"*.txt", "a.txt.bak", false},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"**", "", true},
    {"*", "", true},
    {"?", "", false},
    {"a*", "a", true},
    {"*a", "bab", false},
    {"*ab", "aab", true},
    {"*.txt", "txt", false},
    {"*.txt", ".txt", false},
    {"*c", "c", true},
    {"*c", "cc", true},
    {"*bc", "c", false},
    {"*x*", "aaaa", false},
    // Only * and ? are wildcards.
    {"x[ab]*", "x[ab]1", true},
    {"x[ab]*", "xa1", false},
    {"[!a]*", "b", false},
    {"[!a]*", "[!a]", true},
    {"back\\slash*", "back\\slash1", true},
    {"back\\slash*", "backslash1", false},
    {"\\*", "\\anything", true},
    {"\\*", "*", false},
    // A leading dot is matched only by a dot.
    {"*", ".hidden", false},
    {"?hidden", ".hidden", false},
    {".*", ".hidden", true},
    {"*.c", ".x.c", false},
    {"a*", "a.b", true},
    {"a?b", "a.b", true},
    // Bytes as they are.
    {"\xe9*", "\xe9t\xe9", true},
    {"?", "\xff", true},
};

TEST(wildcard_match, table) {
    for (const match_case& c : MATCH_CASES) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c;
}

struct listed_case {
    unsigned char listed_type;
    const char* what;
    listed_kind kind;
};

// Only a regular file is taken on the listing's word; a link may lead to
// one, and a file system that does not tell may hold one.
TEST(listed_kind_of, table) {
    const listed_case cases[] = {
        {DT_REG, "regular file", listed_kind::regular},
        {DT_LNK, "symbolic link", listed_kind::ask_the_file},
        {DT_UNKNOWN, "not told", listed_kind::ask_the_file},
        {DT_DIR, "directory", listed_kind::not_regular},
        {DT_FIFO, "FIFO", listed_kind::not_regular},
        {DT_CHR, "character device", listed_kind::not_regular},
        {DT_BLK, "block device", listed_kind::not_regular},
        {DT_SOCK, "socket", listed_kind::not_regular},
    };
    for (const listed_case& c : cases) EXPECT_EQ(listed_kind_of(c.listed_type), c.kind) << c.what;
}

class expansion : public ::testing::Test {
protected:
    expansion() : dir(std::filesystem::temp_directory_path() / ("zorafind-files-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir / "sub");
        for (const char* name : {"b.txt", "a.txt", "x[1].txt", ".hidden.txt"}) std::ofstream(dir / "sub" / name) << "x";
        std::filesystem::create_directory(dir / "sub" / "d.txt");
    }
    ~expansion() override { std::filesystem::remove_all(dir); }

    static std::vector<std::string> paths_of(const found_files& files) {
        std::vector<std::string> paths;
        for (const found_file& file : files) paths.push_back(file.path);
        return paths;
    }

    std::filesystem::path dir;
};

// The names in byte order, each path the directory as given and the name;
// directories and dot files are not found.
TEST_F(expansion, names_with_the_directory_once) {
    const std::string sub = (dir / "sub").string();
    const found_files files = expand_file_spec(sub + "/*.txt");
    EXPECT_EQ(paths_of(files), (std::vector<std::string>{sub + "/a.txt", sub + "/b.txt", sub + "/x[1].txt"}));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].name, "b.txt");
    EXPECT_EQ(files.directory_error(), 0);
    EXPECT_EQ(files.directory_name(), sub);
}

// The listener hears of every file found, as the listing finds it, before
// they are put in order; listed_at leads from a file's place in the order
// back to the call that told of it.
TEST_F(expansion, listener_hears_each_file_as_found) {
    const std::string sub = (dir / "sub").string();
    for (int i = 0; i < 50; ++i)
        std::ofstream(dir / "sub" / std::string("n").append(std::to_string(i)).append(".txt")) << "x";
    std::vector<found_file> heard;
    const found_files files = expand_file_spec(sub + "/*.txt", [&](std::string_view directory, std::string_view name) {
        heard.push_back(found_file_in(directory, name));
    });
    ASSERT_EQ(heard.size(), files.size());
    std::vector<bool> told(heard.size(), false);
    for (std::size_t at = 0; at < files.size(); ++at) {
        const std::size_t listed = files.listed_at(at);
        ASSERT_LT(listed, heard.size());
        EXPECT_FALSE(told[listed]) << files[at].path;
        told[listed] = true;
        EXPECT_EQ(heard[listed].path, files[at].path);
        EXPECT_EQ(heard[listed].name, files[at].name);
    }
    const std::string single = sub + "/a.txt";
    heard.clear();
    expand_file_spec(single, [&](std::string_view directory, std::string_view name) {
        heard.push_back(found_file_in(directory, name));
    });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].path, single);
    EXPECT_EQ(heard[0].name, "a.txt");
}

// A directory read once is not read again, however a later specification
// spells it: a file made after the first read is not found, files and links
// are found as the first read would find them, each under the directory as
// that specification names it.
TEST_F(expansion, each_directory_is_read_once) {
    const std::filesystem::path sub = dir / "sub";
    std::filesystem::create_symlink("a.txt", sub / "l-file.c");
    std::filesystem::create_symlink("d.txt", sub / "l-dir.c");
    std::vector<directory_listing> read_before;
    EXPECT_EQ(paths_of(expand_file_spec(sub.string() + "/*.txt", {}, &read_before, true)),
              (std::vector<std::string>{(sub / "a.txt").string(), (sub / "b.txt").string(),
                                        (sub / "x[1].txt").string()}));
    ASSERT_EQ(read_before.size(), 1u);
    std::ofstream(sub / "later.c") << "x";
    const std::string other_spelling = (dir / "sub" / ".." / "sub").string();
    std::vector<std::string> heard;
    const found_files again = expand_file_spec(other_spelling + "/*.c", [&](std::string_view d, std::string_view n) {
        heard.push_back(found_file_in(d, n).path);
    }, &read_before, true);
    EXPECT_EQ(paths_of(again), std::vector<std::string>{other_spelling + "/l-file.c"});
    EXPECT_EQ(heard, paths_of(again));
    EXPECT_EQ(read_before.size(), 1u);
    EXPECT_EQ(paths_of(expand_file_spec(other_spelling + "/.h*", {}, &read_before)),
              std::vector<std::string>{other_spelling + "/.hidden.txt"});
    // Another directory is read, and kept too when asked.
    EXPECT_TRUE(expand_file_spec(dir.string() + "/*", {}, &read_before).empty());
    EXPECT_EQ(read_before.size(), 1u);
    EXPECT_TRUE(expand_file_spec(dir.string() + "/*", {}, &read_before, true).empty());
    EXPECT_EQ(read_before.size(), 2u);
    // Without the listings, the directory is read as it is now.
    EXPECT_EQ(paths_of(expand_file_spec(sub.string() + "/l*.c")),
              (std::vector<std::string>{(sub / "l-file.c").string(), (sub / "later.c").string()}));
}

// A name from a directory below keeps its path; its name is the last part.
TEST(found_file_in, path_and_name) {
    EXPECT_EQ(found_file_in("d/", "a.txt").path, "d/a.txt");
    EXPECT_EQ(found_file_in("d/", "a.txt").name, "a.txt");
    EXPECT_EQ(found_file_in("", "e/f/b.c").path, "e/f/b.c");
    EXPECT_EQ(found_file_in("", "e/f/b.c").name, "b.c");
}

TEST_F(expansion, a_name_without_wildcards_names_that_file) {
    const std::string spec = (dir / "sub" / "x[1].txt").string();
    EXPECT_EQ(paths_of(expand_file_spec(spec)), std::vector<std::string>{spec});
    EXPECT_TRUE(expand_file_spec((dir / "sub" / "d.txt").string()).empty());
}

// A link is followed: to a regular file it is found, to a directory, to
// nothing or to a FIFO it is not; nor is a FIFO itself.
TEST_F(expansion, links_followed_and_only_regular_files_found) {
    const std::filesystem::path sub = dir / "sub";
    std::filesystem::create_symlink("a.txt", sub / "l-file.txt");
    std::filesystem::create_symlink("d.txt", sub / "l-dir.txt");
    std::filesystem::create_symlink("nowhere", sub / "l-dangling.txt");
    ASSERT_EQ(mkfifo((sub / "p.txt").c_str(), 0600), 0);
    std::filesystem::create_symlink("p.txt", sub / "l-fifo.txt");
    EXPECT_EQ(paths_of(expand_file_spec(sub.string() + "/*.txt")),
              (std::vector<std::string>{(sub / "a.txt").string(), (sub / "b.txt").string(),
                                        (sub / "l-file.txt").string(), (sub / "x[1].txt").string()}));
}

// A name that cannot be followed, a loop of links, is found, by a wildcard
// or by itself, so that opening it tells why; a dangling link is not.
TEST_F(expansion, links_that_cannot_be_followed_are_found_to_fail_with_their_reason) {
    const std::filesystem::path sub = dir / "sub";
    std::filesystem::create_symlink("loop-b.c", sub / "loop-a.c");
    std::filesystem::create_symlink("loop-a.c", sub / "loop-b.c");
    std::filesystem::create_symlink("nowhere", sub / "dangling.c");
    const std::vector<std::string> loops = {(sub / "loop-a.c").string(), (sub / "loop-b.c").string()};
    EXPECT_EQ(paths_of(expand_file_spec(sub.string() + "/*.c")), loops);
    EXPECT_EQ(paths_of(expand_file_spec(loops[0])), std::vector<std::string>{loops[0]});
    EXPECT_TRUE(expand_file_spec((sub / "dangling.c").string()).empty());
    int err = 0;
    open_file_facts facts;
    EXPECT_EQ(open_for_reading(loops[0], err, facts), -1);
    EXPECT_EQ(error_text(err), error_text(ELOOP));
}

// The open file tells its identity and size, as the name's stat does.
TEST_F(expansion, open_file_tells_its_identity_and_size) {
    const std::filesystem::path file = dir / "sub" / "sized.txt";
    std::ofstream(file) << "twelve bytes";
    int err = 0;
    open_file_facts facts;
    const int fd = open_for_reading(file.string(), err, facts);
    ASSERT_GE(fd, 0) << error_text(err);
    close_file(fd);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(facts.size, 12);
    EXPECT_EQ(facts.identity, (file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));
}

struct directory_case {
    std::string spec;
    std::string shown;  // directory_name()
};

TEST_F(expansion, directory_named_as_the_specification_names_it) {
    const directory_case cases[] = {{"*.none", "."}, {"/*.none", "/"}, {"sub/*.none", "sub"}, {"a//b/*.none", "a//b"}};
    for (const directory_case& c : cases) EXPECT_EQ(expand_file_spec(c.spec).directory_name(), c.shown) << c.spec;
}

// A directory that is not there is no error to tell; one that is not a
// directory neither.
TEST_F(expansion, missing_directory_is_no_error) {
    EXPECT_EQ(expand_file_spec((dir / "none" / "*").string()).directory_error(), 0);
    EXPECT_EQ(expand_file_spec((dir / "sub" / "a.txt" / "*").string()).directory_error(), 0);
}

}  // namespace
}  // namespace zorafind::platform
