#include "scan/file_source.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/files.h"

namespace zorafind {
namespace {

// Reads everything source delivers, asking for up to max bytes at a time.
std::string read_all(file_source& source, std::size_t max) {
    std::string got;
    std::string piece(max, '\0');
    for (;;) {
        const read_result r = source.read(reinterpret_cast<unsigned char*>(piece.data()), max);
        if (r.error != 0 || r.count == 0) return got;
        got.append(piece, 0, static_cast<std::size_t>(r.count));
    }
}

TEST(file_source, reads_to_the_true_end_whatever_size_was_expected) {
    // Test runs of several build directories may share the temporary folder.
    const auto path = std::filesystem::temp_directory_path() /
                      ("zorafind_file_source_test_" + std::to_string(std::random_device{}()));
    struct size_case {
        std::string content;
        std::int64_t expected;  // the size the file had when opened
        std::size_t max;        // bytes asked per read
    };
    const std::string text = "one\ntwo\nthree\n";
    const auto size = static_cast<std::int64_t>(text.size());
    for (const size_case& c : {size_case{text, size, 4096}, size_case{text, size, 5},
                               size_case{text, 0, 4096}, size_case{text, size - 4, 4096},
                               size_case{text, size + 9, 4096}, size_case{"", 0, 16}}) {
        std::ofstream(path, std::ios::binary) << c.content;
        int err = 0;
        platform::open_file_facts facts;
        const int fd = platform::open_for_reading(path.string(), err, facts);
        ASSERT_GE(fd, 0);
        file_source source(fd, c.expected);
        EXPECT_EQ(read_all(source, c.max), c.content) << "expected " << c.expected << " max " << c.max;
        platform::close_file(fd);
    }
    std::filesystem::remove(path);
}

// A file of known size starts again from its first byte and maps, the
// mapping leaving its position alone; one of unknown size (a pipe's) does
// neither.
TEST(file_source, starts_again_and_maps) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zorafind_file_source_rewind_" + std::to_string(std::random_device{}()));
    const std::string text = "one\ntwo\nthree\n";
    std::ofstream(path, std::ios::binary) << text;
    int err = 0;
    platform::open_file_facts facts;
    const int fd = platform::open_for_reading(path.string(), err, facts);
    ASSERT_GE(fd, 0);
    file_source source(fd, facts.size);
    EXPECT_TRUE(source.rewind());  // nothing read yet
    EXPECT_EQ(read_all(source, 3), text);
    EXPECT_TRUE(source.rewind());
    const std::unique_ptr<mapped_bytes> mapped = source.map();
    ASSERT_TRUE(mapped);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), static_cast<std::size_t>(mapped->size())),
              text);
    mapped->prepare(0, mapped->size());
    EXPECT_EQ(mapped->lost_from(), mapped->size());
    EXPECT_EQ(mapped->size_now(), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(read_all(source, 4096), text);

    file_source unknown(fd, 0);
    EXPECT_FALSE(unknown.rewind());
    EXPECT_FALSE(unknown.map());
    platform::close_file(fd);
    std::filesystem::remove(path);
}

// A pipe tells whether a read would wait: until something is written, and
// again once it is read, but not at its end. Nothing here waits.
TEST(file_source, a_pipe_tells_whether_a_read_would_wait) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    file_source source(ends[0], 0, true);
    EXPECT_TRUE(source.live());
    EXPECT_TRUE(source.read_may_wait());
    ASSERT_EQ(write(ends[1], "line\n", 5), 5);
    EXPECT_FALSE(source.read_may_wait());
    unsigned char piece[16];
    EXPECT_EQ(source.read(piece, sizeof piece).count, 5);
    EXPECT_TRUE(source.read_may_wait());
    close(ends[1]);
    EXPECT_FALSE(source.read_may_wait());
    EXPECT_EQ(source.read(piece, sizeof piece).count, 0);
    close(ends[0]);
}

}  // namespace
}  // namespace zorafind
