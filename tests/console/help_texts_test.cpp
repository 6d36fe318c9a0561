// The help texts, fragment by fragment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/help_texts.h"

namespace zorafind {
namespace {

// Pins down the short and the extended help as exact lists of fragments and checks that both fit
// the popups whose inner sizes the test names. The expected texts take version and date from the
// build's macros, and the test compares them with the null-terminated lists after
// set_help_version() has run. From the same fragments it then lays the text out line by line to
// measure its height and width.
const char* const V = ZORAFIND_VERSION_TEXT;
const char* const D = ZORAFIND_DATE_TEXT;
const char* const CRLF = "\r\n";

// Version and date have to stay at indices 3 and 5, because the test looks them up there; a
// fragment added in front of them shifts both. A line break is a fragment of its own, and the last
// line has none.
const std::vector<std::string> SHORT_FRAGMENTS = {
    " ", "Zorafind", " ", V, " (", D, ")", CRLF,
    " ", "Zorafind", " searchs for a string in file(s).", CRLF,
    " Usage: ", "Zorafind", " [/option(s)] string file", CRLF,
    " Options:", CRLF,
    "  /m Match for case.", CRLF,
    "  /c Show only a count of matching lines.", CRLF,
    "  /n Include the character offset of the string.", CRLF,
    "  /s Return only success (0) or failure (1).", CRLF,
    "  /h Hide i.e. Do not show file names.", CRLF,
    "  /l List files containing the string. No text displayed.", CRLF,
    "  /b BIOS video if video problems. (Default: DirectVideo)", CRLF,
    "  /? Extended usage information.", CRLF,
    "  Note: Strings including spaces must be enclosed within \"s.",
};

const std::vector<std::string> EXTENDED_FRAGMENTS = {
    " ", "Zorafind", " ", V, " (", D, ")", CRLF,
    "Examples:", CRLF,
    " '", "Zorafind", " money *.c' searches all files in current directory with names", CRLF,
    "  ending with '.c' for the word 'money' the case of letters being ignored.", CRLF,
    " '", "Zorafind", " /m Money *.c' will look for an exact case match of all letters.", CRLF,
    " '", "Zorafind", " \"Uses large integers.\" *.c' will look for the string inclosed", CRLF,
    "  in the double quotes ignoring the case of the letters.", CRLF,
    "Zorafind", " offers an alternative to other grep programs:", CRLF,
    "  1. Simple searches for strings are not complicated.", CRLF,
    "  2. Output will pause when the screen is full without using 'more'.", CRLF,
    "  3. The search uses the Boyer-Moore algorithm for fast performance.", CRLF,
    "  4. Multiple files can be searched.", CRLF,
    "  5. Binary files (.com,.exe,.sys,etc) can be searched without problem.", CRLF,
    "  6. The number of lines available on the screen are known by ", "Zorafind", CRLF,
    "Zorafind", " limitations:", CRLF,
    "  1. Line numbers - the method used cannot track line numbers.", CRLF,
    "  2. Search string may not include '/' as the first character.", CRLF,
    "  3. The '-' char may not be used for options. i.e. '-m' is invalid.",
};

struct help_case {
    const char* name;
    const char* const* list;
    const std::vector<std::string>& fragments;
    std::size_t rows, columns;  // of the popup's interior
};

TEST(help_texts, lists_hold_the_fragments_and_fit_their_popups) {
    set_help_version();
    const help_case cases[] = {{"short", help_short, SHORT_FRAGMENTS, 15, 77},
                               {"extended", help_extended, EXTENDED_FRAGMENTS, 19, 76}};
    for (const help_case& c : cases) {
        std::vector<std::string> fragments;
        for (const char* const* f = c.list; *f; ++f) fragments.emplace_back(*f);
        EXPECT_EQ(fragments, c.fragments) << c.name;
        // Both sides are char pointers, so this compares addresses: the list must point at
        // version_text itself, and a copy with the same characters would fail. The characters are
        // compared at the end with EXPECT_STREQ.
        EXPECT_EQ(c.list[3], version_text) << c.name;
        EXPECT_EQ(c.list[5], date_text) << c.name;

        // The count starts at 1 because the last line has no break. The short help has 12 breaks
        // and so 13 lines for 15 rows, the extended one 17 breaks and 18 lines for 19 rows.
        std::size_t lines = 1, width = 0, longest = 0;
        for (const std::string& f : fragments) {
            if (f == CRLF) {
                ++lines;
                width = 0;
            } else {
                width += f.size();
                longest = std::max(longest, width);
            }
        }
        EXPECT_LE(lines, c.rows) << c.name;
        EXPECT_LT(longest, c.columns) << c.name;
    }
    EXPECT_STREQ(version_text, V);
    EXPECT_STREQ(date_text, D);
}

}  // namespace
}  // namespace zorafind
