#include "output/visible_text.h"

#include <gtest/gtest.h>

namespace zorafind {
namespace {

TEST(visible_text, shows_terminal_controls_in_caret_notation) {
    struct visible_case {
        std::string bytes;
        std::string shown;
    };
    const std::vector<visible_case> cases = {
        {"plain text", "plain text"},
        {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
        {"\x1b[2J", "^[[2J"},
        {std::string("nul\0end", 7), "nul^@end"},
        {"\x01\x1f\x7f", "^A^_^?"},
        {"\x80\xff caf\xc3\xa9", "\x80\xff caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible_text(c.bytes), c.shown) << c.bytes;
        EXPECT_EQ(has_control_bytes(c.bytes), c.bytes != c.shown) << c.bytes;
    }
}

}  // namespace
}  // namespace zorafind
