/*
 * Pins the exact text that message_formatter builds: constructed with false it copies bytes of
 * names and options unchanged, with true it shows control bytes in caret form, while the message's
 * own final newline stays real in both.
 */
#include "output/messages.h"

#include <gtest/gtest.h>

namespace zorafind {
namespace {

struct message_case {
    bool stderr_is_terminal;
    std::string what, name, reason;
    std::string expected;
};

TEST(messages, a_name_and_a_reason) {
    // The same name appears under both flags, so the rows differ only in how ESC comes out. In
    // these literals \x takes every hex digit that follows; the [ ends it after 1b.
    const message_case cases[] = {
        {false, "cannot open", "dir/a.txt", "Permission denied",
         "Zorafind: cannot open dir/a.txt: Permission denied\n"},
        {false, "read error in", "a.txt", "Input/output error", "Zorafind: read error in a.txt: Input/output error\n"},
        {false, "not searching", "out.txt", "it is standard output",
         "Zorafind: not searching out.txt: it is standard output\n"},
        {false, "cannot open", "a\x1b[2J.txt", "Permission denied",
         "Zorafind: cannot open a\x1b[2J.txt: Permission denied\n"},
        {true, "cannot open", "a\x1b[2J.txt", "Permission denied",
         "Zorafind: cannot open a^[[2J.txt: Permission denied\n"},
        {true, "cannot open", "a\r\n", "No such file or directory",
         "Zorafind: cannot open a^M^J: No such file or directory\n"},
    };
    for (const message_case& c : cases) {
        // Rows carry no label, so the expected text identifies a failing one; keep it distinct.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(message_formatter(c.stderr_is_terminal).name_and_reason(c.what, c.name, c.reason), c.expected);
    }
}

TEST(messages, no_files_matching_shows_the_specification_as_typed_unless_on_a_terminal) {
    EXPECT_EQ(message_formatter(false).no_files_matching("src/*.q\x07"), "No files matching src/*.q\x07\n");
    // The caret letter is the byte plus 0x40: 0x07 gives 0x47, G.
    EXPECT_EQ(message_formatter(true).no_files_matching("src/*.q\x07"), "No files matching src/*.q^G\n");
}

TEST(messages, invalid_option_shows_the_byte_as_names_are) {
    EXPECT_EQ(message_formatter(false).invalid_option('x'), "Zorafind: invalid option: -x\n");
    EXPECT_EQ(message_formatter(false).invalid_option('\x1b'), "Zorafind: invalid option: -\x1b\n");
    EXPECT_EQ(message_formatter(true).invalid_option('\x1b'), "Zorafind: invalid option: -^[\n");
    EXPECT_EQ(message_formatter(true).invalid_option('\n'), "Zorafind: invalid option: -^J\n");
    // A printable byte passes unchanged, so the second hyphen is the option itself.
    EXPECT_EQ(message_formatter(true).invalid_option('-'), "Zorafind: invalid option: --\n");
}

}  // namespace
}  // namespace zorafind
