#include "output/visible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorafind {
namespace {

struct visible_case {
    std::string bytes;
    bool utf8;
    std::string as_line;  // visible_text
    std::string as_name;  // visible_name
};

const std::vector<visible_case> CASES = {
    {"plain text", false, "plain text", "plain text"},
    {"tab\tstays\n", false, "tab\tstays\n", "tab\tstays^J"},
    {"\x1b[2J", false, "^[[2J", "^[[2J"},
    {std::string("nul\0end", 7), false, "nul^@end", "nul^@end"},
    {"\x01\x1f\x7f", false, "^A^_^?", "^A^_^?"},
    // Carriage returns: only the line's own end passes.
    {"SECRET\rpublic\n", false, "SECRET^Mpublic\n", "SECRET^Mpublic^J"},
    {"dos line\r\n", false, "dos line\r\n", "dos line^M^J"},
    {"no line feed\r", false, "no line feed\r", "no line feed^M"},
    {"\r\r\n", false, "^M\r\n", "^M^M^J"},
    {"a\nb", false, "a^Jb", "a^Jb"},
    {"a\n\n", false, "a^J\n", "a^J^J"},
    // C1 controls outside UTF-8: the single bytes; Latin-1 letters pass.
    {"\x9b" "31mred\n", false, "M-^[31mred\n", "M-^[31mred^J"},
    {"\x80\x9f\xa0\xff caf\xe9", false, "M-^@M-^_\xa0\xff caf\xe9", "M-^@M-^_\xa0\xff caf\xe9"},
    {"\xc2\x9b", false, "\xc2M-^[", "\xc2M-^["},
    // In UTF-8: U+0080 to U+009F, and the bytes 0x80 to 0x9F that no
    // well-formed sequence holds; other characters and stray bytes pass.
    {"\xc2\x9b" "31mred\n", true, "M-^[31mred\n", "M-^[31mred^J"},
    {"\xc2\x80\xc2\x9f\xc2\xa0", true, "M-^@M-^_\xc2\xa0", "M-^@M-^_\xc2\xa0"},
    {"\x9b\x80 caf\xc3\xa9 \xe2\x80\x9c", true, "M-^[M-^@ caf\xc3\xa9 \xe2\x80\x9c",
     "M-^[M-^@ caf\xc3\xa9 \xe2\x80\x9c"},
    {"\x85x\xa0\xff", true, "M-^Ex\xa0\xff", "M-^Ex\xa0\xff"},
    {"\xc3\x85 \xf0\x9f\x98\x80 \xe2\x80", true, "\xc3\x85 \xf0\x9f\x98\x80 \xe2M-^@",
     "\xc3\x85 \xf0\x9f\x98\x80 \xe2M-^@"},
    // Overlong, surrogate and out-of-range forms are not well-formed.
    {"\xe0\x80\x85 \xed\xa0\x80 \xf4\x90\x80\x80 \xc1\x9b", true,
     "\xe0M-^@M-^E \xed\xa0M-^@ \xf4M-^PM-^@M-^@ \xc1M-^[", "\xe0M-^@M-^E \xed\xa0M-^@ \xf4M-^PM-^@M-^@ \xc1M-^["},
    {"end\xc2", true, "end\xc2", "end\xc2"},
    {"\x1b\xc2\x85\r\n", true, "^[M-^E\r\n", "^[M-^E^M^J"},
};

TEST(visible_text, shows_every_control_that_could_drive_a_terminal) {
    for (const visible_case& c : CASES) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + (c.utf8 ? " in UTF-8" : " single-byte"));
        EXPECT_EQ(visible_text(c.bytes, c.utf8), c.as_line);
        EXPECT_EQ(visible_name(c.bytes, c.utf8), c.as_name);
        EXPECT_EQ(has_control_bytes(c.bytes, c.utf8), c.bytes != c.as_line);
    }
}

}  // namespace
}  // namespace zorafind
