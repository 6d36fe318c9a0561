// The harness itself: what the other end-to-end tests rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

TEST(harness, captures_output_status_and_input) {
    const run_result r = run_command({"sh", "-c", "cat; echo err >&2; exit 3"}, "", "in\n");
    EXPECT_EQ(r.out, "in\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);
}

TEST(harness, runs_without_controlling_terminal) {
    const run_result r = run_command({"sh", "-c", "if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi"});
    EXPECT_EQ(r.out, "none\n");
}

TEST(harness, kills_at_time_limit) {
    const run_result r = run_command({"sh", "-c", "sleep 30 & sleep 30"}, "", std::nullopt, 300ms);
    EXPECT_TRUE(r.timed_out);
}

// The prefix runs a program as a user whom permissions bind, from a folder
// that user cannot enter (a build inside a folder only its owner may enter),
// whatever runs in front of it.
TEST(harness, runs_unprivileged_a_program_only_its_owner_reaches) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run as another user";
    temp_dir hidden, files;
    std::filesystem::permissions(hidden.path(), std::filesystem::perms::owner_all);
    const auto program = hidden.path() / "zorafind";
    std::filesystem::copy_file(program_path(), program);
    files.write("locked.txt", "money\n");
    std::filesystem::permissions(files.path() / "locked.txt", std::filesystem::perms::none);
    std::vector<std::string> argv{"nice"};
    for (const auto& word : unprivileged_prefix()) argv.push_back(word);
    argv.insert(argv.end(), {program.string(), "money", "locked.txt"});
    const run_result r = run_command(argv, files.path().string());
    EXPECT_EQ(r.err, "Zorafind: cannot open locked.txt: Permission denied\n");
    EXPECT_EQ(r.status, 2);
}

TEST(harness, tmux_shows_screen_and_exit_status) {
    temp_dir dir;
    tmux_session tmux("printf 'hello\\n'; read k; echo got $k; stty size; exit 4", 80, 25,
                      dir.path().string());
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for_text("hello")) << tmux.dump();
    tmux.send_text("x");
    tmux.send_keys({"Enter"});
    EXPECT_TRUE(tmux.wait_for_text("got x")) << tmux.dump();
    EXPECT_EQ(tmux.wait_for_exit(), 4);
    EXPECT_NE(tmux.screen().find("25 80"), std::string::npos) << tmux.dump();
}

}  // namespace
}  // namespace zorafind::e2e
