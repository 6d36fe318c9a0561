// The harness itself: what the other end-to-end tests rely on.
#include <gtest/gtest.h>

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
