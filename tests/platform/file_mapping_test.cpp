#include "platform/file_mapping.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/files.h"

namespace zorafind::platform {
namespace {

class file_mapping_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Test runs of several build directories may share the temporary folder.
        path_ = std::filesystem::temp_directory_path() /
                ("zorafind_file_mapping_test_" + std::to_string(std::random_device{}()));
        std::ofstream(path_, std::ios::binary) << std::string(SIZE, 'x');
        int err = 0;
        open_file_facts facts;
        fd_ = open_for_reading(path_.string(), err, facts);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        close_file(fd_);
        std::filesystem::remove(path_);
    }

    static constexpr std::int64_t SIZE = 5 * 4096;
    std::filesystem::path path_;
    int fd_ = -1;
};

TEST_F(file_mapping_test, a_file_that_shrinks_reads_as_zeros_past_its_end_and_says_so) {
    auto mapping = file_mapping::map(fd_, SIZE);
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(mapping->prepare(0, SIZE));
    EXPECT_EQ(mapping->data()[SIZE - 1], 'x');
    EXPECT_EQ(mapping->lost_from(), SIZE);
    std::filesystem::resize_file(path_, 4096 + 10);
    const volatile unsigned char* data = mapping->data();
    EXPECT_EQ(data[4096 + 9], 'x');
    EXPECT_EQ(data[4096 + 10], 0);  // the rest of the last page
    EXPECT_EQ(data[3 * 4096 + 1], 0);  // a page the file no longer has
    EXPECT_EQ(mapping->lost_from(), 3 * 4096);
    EXPECT_EQ(data[SIZE - 1], 0);
    EXPECT_EQ(mapping->lost_from(), 3 * 4096);  // the first page lost
    EXPECT_TRUE(mapping->prepare(0, 4096));
    EXPECT_FALSE(mapping->prepare(0, 4 * 4096));  // a page of it was lost
    EXPECT_EQ(mapping->size_now(), 4096 + 10);
    // Gone because the file is shorter: no read error.
    EXPECT_EQ(mapping->error_at(mapping->lost_from()), 0);
    mapping->release(0, SIZE);
    EXPECT_EQ(data[5], 'x');
}

TEST_F(file_mapping_test, pages_past_the_end_cannot_be_got_ready) {
    auto mapping = file_mapping::map(fd_, SIZE);
    ASSERT_TRUE(mapping);
    std::filesystem::resize_file(path_, 4096 + 10);
    EXPECT_TRUE(mapping->prepare(0, 4096));
    EXPECT_EQ(mapping->lost_from(), SIZE);
    // The first page that cannot be got ready is where the loss begins.
    EXPECT_FALSE(mapping->prepare(4096 + 100, 3 * 4096));
    EXPECT_EQ(mapping->lost_from(), 2 * 4096);
    EXPECT_EQ(file_mapping::map(fd_, 0), nullptr);
}

TEST_F(file_mapping_test, many_mappings_at_once_and_one_after_another) {
    std::vector<std::unique_ptr<file_mapping>> mappings;
    for (int i = 0; i < 200; ++i) {
        auto mapping = file_mapping::map(fd_, SIZE);
        if (!mapping) break;  // the guard holds so many at once
        mappings.push_back(std::move(mapping));
    }
    EXPECT_GE(mappings.size(), 16u);
    EXPECT_LT(mappings.size(), 200u);
    mappings.clear();
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(file_mapping::map(fd_, SIZE)) << i;
}

TEST_F(file_mapping_test, a_bus_error_elsewhere_ends_the_process_as_before) {
    auto mapping = file_mapping::map(fd_, SIZE);
    ASSERT_TRUE(mapping);
    // Killed by it, or, under AddressSanitizer, ended by its report.
    EXPECT_EXIT(std::raise(SIGBUS), [](int status) { return status != 0; }, "");
}

}  // namespace
}  // namespace zorafind::platform
