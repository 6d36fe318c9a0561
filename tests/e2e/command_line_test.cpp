// The command line end to end, without a terminal: standard output, standard
// error and exit status for the options, their combinations and the
// messages, on small files made for each test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "sample_texts.h"

namespace zorafind::e2e {
namespace {

using namespace samples;
// The first line of either help text.
const std::string BANNER = " Zorafind " ZORAFIND_VERSION_TEXT " (" ZORAFIND_DATE_TEXT ")";

// The brackets keep an empty argument visible in a failure message: {"money", ""} becomes "[money]
// [] ".
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "] ";
    return text;
}

// a.txt and c.txt hold money in several cases, b.txt does not; a dot file
// holds it too but no wildcard should find it.
class command_line : public ::testing::Test {
protected:
    // Runs before each test on a fixture of its own, so a test may add or change files without
    // touching another's. The hidden file is there to be missed: were it matched by *.txt, the
    // total of 5 expected for /c would be 6.
    void SetUp() override {
        dir.write("a.txt", A_TXT);
        dir.write("b.txt", B_TXT);
        dir.write("c.txt", C_LINES);
        dir.write(".hidden.txt", "money hidden\n");
    }
    run_result run(const std::vector<std::string>& args) const {
        return run_zorafind(args, dir.path().string());
    }
    // Takes the expected help from the program itself, with one more run for each call. It
    // therefore proves only that two outputs agree; help_without_terminal checks what the text
    // holds.
    std::string short_help() const { return run({}).out; }
    temp_dir dir;
};

// One run and all it must produce. The streams are kept apart, so a message sent to the wrong one
// fails the case even if its text is right.
struct output_case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    bool help_follows = false;  // out is followed by the short help
};

TEST_F(command_line, options_messages_and_statuses) {
    const std::string help = short_help();
    // This message is expected on standard output, ahead of the help, while the one for an invalid
    // option goes to standard error with only the help on standard output.
    const std::string no_pattern = "Zorafind: no pattern specified\n";
    // The totals follow from the samples: a.txt has one match in "one money", two in "MONEY money"
    // and one in "last Money", and c.txt adds one, so /c gives 4 or 5. With /m only the two
    // lower-case ones count. /lc gives 2, one for each file listed. A specification that matches
    // nothing ends the run with status 2: the lines already printed for earlier files stay, but
    // neither a total nor the not-found message follows. A lone "/" is taken as the pattern, which
    // is why the x after it is looked for as a file.
    const output_case cases[] = {
        {{"money", "a.txt"}, A_HEADER + A_LINES, "", 0},
        {{"money", "*.txt"}, A_HEADER + A_LINES + C_HEADER + C_LINES, "", 0},
        {{"/b", "money", "*.txt"}, A_HEADER + A_LINES + C_HEADER + C_LINES, "", 0},
        {{"/m", "money", "a.txt"}, A_HEADER + "one money\nMONEY money\n", "", 0},
        {{"/M", "Money", "*.txt"}, A_HEADER + "last Money\n" + C_HEADER + C_LINES, "", 0},
        {{"/h", "money", "*.txt"}, A_LINES + C_LINES, "", 0},
        {{"/n", "money", "a.txt"}, A_HEADER + "4: one money\n14: MONEY money\n31: last Money\n", "", 0},
        {{"/nh", "money", "*.txt"}, "4: one money\n14: MONEY money\n31: last Money\n0: Money again\n", "", 0},
        {{"/h", "/n", "money", "a.txt"}, "4: one money\n14: MONEY money\n31: last Money\n", "", 0},
        {{"/c", "money", "a.txt"}, "Total matches 4\n", "", 0},
        {{"/c", "money", "*.txt"}, "Total matches 5\n", "", 0},
        {{"/mc", "money", "*.txt"}, "Total matches 2\n", "", 0},
        {{"/MC", "money", "*.txt"}, "Total matches 2\n", "", 0},
        {{"/cn", "money", "a.txt"}, "Total matches 4\n", "", 0},
        {{"/ch", "money", "a.txt"}, "Total matches 4\n", "", 0},
        {{"/l", "money", "*.txt"}, "a.txt\nc.txt\n", "", 0},
        {{"/lh", "money", "*.txt"}, "a.txt\nc.txt\n", "", 0},
        {{"/ln", "money", "*.txt"}, "a.txt\nc.txt\n", "", 0},
        {{"/lc", "money", "*.txt"}, "Total matches 2\n", "", 0},
        {{"/cl", "money", "*.txt"}, "Total matches 2\n", "", 0},
        {{"/s", "money", "*.txt"}, FOUND, "", 0},
        {{"/sc", "money", "*.txt"}, FOUND, "", 0},
        {{"/cs", "money", "*.txt"}, FOUND, "", 0},
        {{"/sl", "money", "*.txt"}, FOUND, "", 0},
        {{"/sn", "money", "*.txt"}, FOUND, "", 0},
        {{"/s", "zzz", "*.txt"}, NOT_FOUND, "", 1},
        {{"zzz", "*.txt"}, NOT_FOUND, "", 1},
        {{"/c", "zzz", "*.txt"}, "Total matches 0\n" + NOT_FOUND, "", 1},
        {{"/l", "zzz", "*.txt"}, NOT_FOUND, "", 1},
        {{"/m", "MONEY MONEY", "a.txt"}, NOT_FOUND, "", 1},
        {{"", "a.txt"}, NOT_FOUND, "", 1},
        {{"\n\n", "a.txt"}, NOT_FOUND, "", 1},
        {{"/", "a.txt"}, NOT_FOUND, "", 1},
        {{"/", "x", "a.txt"}, "", "No files matching x\n", 2},
        {{"/x", "money", "a.txt"}, "", "Zorafind: invalid option: -x\n", 1, true},
        {{"/X", "money", "a.txt"}, "", "Zorafind: invalid option: -x\n", 1, true},
        {{"/c", "/mq", "money", "a.txt"}, "", "Zorafind: invalid option: -q\n", 1, true},
        {{"/m/c", "money", "a.txt"}, "", "Zorafind: invalid option: -/\n", 1, true},
        {{"/-", "money", "a.txt"}, "", "Zorafind: invalid option: --\n", 1, true},
        {{"money"}, no_pattern, "", 1, true},
        {{"/c", "money"}, no_pattern, "", 1, true},
        {{"/"}, no_pattern, "", 1, true},
        {{"/c", "/m"}, no_pattern, "", 1, true},
        {{"-m", "money", "a.txt"}, "", "No files matching money\n", 2},
        {{"money", ""}, "", "No files matching \n", 2},
        {{"money", "nodir/*.txt"}, "", "No files matching nodir/*.txt\n", 2},
        {{"money", "nope*"}, "", "No files matching nope*\n", 2},
        {{"money", "missing.txt"}, "", "No files matching missing.txt\n", 2},
        {{"money", "a.txt", "nope*"}, A_HEADER + A_LINES, "No files matching nope*\n", 2},
        {{"/c", "money", "a.txt", "nope*"}, "", "No files matching nope*\n", 2},
        {{"/s", "money", "nope*", "a.txt"}, "", "No files matching nope*\n", 2},
        {{"/s", "zzz", "a.txt", "nope*"}, "", "No files matching nope*\n", 2},
        // Standard error is a file here: the name goes as typed.
        {{"money", "nope\x1b[2J*"}, "", "No files matching nope\x1b[2J*\n", 2},
        {{"money", "b.txt", "a.txt"}, A_HEADER + A_LINES, "", 0},
        {{"money", "a.txt", "a.txt"}, A_HEADER + A_LINES + A_HEADER + A_LINES, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const run_result r = run(c.args);
        // The comparison is exact, so the help must come straight after the expected text, and
        // must be absent where help_follows is false.
        EXPECT_EQ(r.out, c.out + (c.help_follows ? help : ""));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(command_line, help_without_terminal) {
    const run_result bare = run({});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err, "");
    // rfind with position 0 can match only at the start, so this tests for a prefix; the same form
    // is used for the extended help below.
    EXPECT_EQ(bare.out.rfind(BANNER + "\n", 0), 0u) << bare.out;
    EXPECT_NE(bare.out.find("\n Usage: Zorafind [/option(s)] string file\n"), std::string::npos);
    EXPECT_EQ(bare.out.find('\r'), std::string::npos);

    // The first element names its type because the loop deduces the list's element type from it;
    // the bare braces after it could not supply one. In "/c?x" the x would be an invalid option,
    // as the test above shows, but the help comes first and standard error stays empty.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/?"},
                                                 {"/c?x", "money", "a.txt"},
                                                 {"/?x", "money", "a.txt"}}) {
        SCOPED_TRACE(joined(args));
        const run_result extended = run(args);
        EXPECT_EQ(extended.status, 1);
        EXPECT_EQ(extended.err, "");
        EXPECT_EQ(extended.out.rfind(BANNER + "\nExamples:\n", 0), 0u) << extended.out;
    }
}

// Status-only stops at the first file with a match: a later file that could
// not be opened is never tried.
TEST_F(command_line, status_only_stops_before_later_files) {
    // b.txt has no match, so the run must get past one file before it stops at a.txt. Reading
    // /proc/self/mem fails with a message, as read_error_is_reported shows, so the empty standard
    // error proves that the third file was left alone.
    const run_result r = run({"/s", "money", "b.txt", "a.txt", "/proc/self/mem"});
    EXPECT_EQ(r.out, FOUND);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(command_line, matched_lines_as_written) {
    // A case brings its own file content, since line ends, NULs and high bytes are what is under
    // test. Contents with a NUL inside are built with an explicit length, because a string made
    // from the bare literal would end at the first NUL.
    struct line_case {
        const char* what;
        std::string file;
        std::vector<std::string> args;  // before the file name
        std::string out;
    };
    // Counting goes on after the end of a match: seven a's hold "aaa" at 0 and 3, which makes 2,
    // where overlapping matches would make 5. The offset is that of the first match and not of its
    // line: in "ab\ncd money money" the line starts at 3 and the match at 6. Several patterns are
    // separated by newlines, and each goes through the whole file before the next one starts, so a
    // later line can be printed first and a line with both patterns is printed twice. Letter case
    // is ignored for ASCII letters only: E9 T E9 matches E9 t E9 but not C9 T C9.
    const line_case cases[] = {
        {"two matches print once", "x money money x\n", {"/h", "money"}, "x money money x\n"},
        {"two matches count twice", "x money money x\n", {"/c", "money"}, "Total matches 2\n"},
        {"matches do not overlap", "aaaaaaa\n", {"/c", "aaa"}, "Total matches 2\n"},
        {"count across lines", "money\nmoneymoney\n\nmoney", {"/c", "money"}, "Total matches 4\n"},
        {"offset 0 at file start", "money\n", {"/nh", "money"}, "0: money\n"},
        {"offset of first match in line", "ab\ncd money money\n", {"/nh", "money"}, "6: cd money money\n"},
        {"unterminated last line", "a\nmoney", {"/h", "money"}, "money\n"},
        {"empty lines and CR kept", "\r\nmoney\r\n\n", {"/h", "money"}, "money\r\n"},
        {"tabs and control bytes pass", "\tmo\x1b[1mney money\x01\x7f\n", {"/h", "money"},
         "\tmo\x1b[1mney money\x01\x7f\n"},
        {"NUL bytes", std::string("x\0y money\0z\n\0\0\n", 16), {"/h", "money"},
         std::string("x\0y money\0z\n", 12)},
        {"NUL breaks a near match", std::string("mon\0ey money\n", 13), {"/nh", "money"},
         std::string("7: mon\0ey money\n", 16)},
        {"high bytes match as they are", "\xe9t\xe9 \xc9T\xc9 \xe9T\xe9\n\xc9t\xc9\n", {"/h", "\xe9t\xe9"},
         "\xe9t\xe9 \xc9T\xc9 \xe9T\xe9\n"},
        {"high bytes are not folded", "\xe9t\xe9 \xc9T\xc9\n", {"/c", "\xe9T\xe9"}, "Total matches 1\n"},
        {"exact case with high bytes", "\xff\xfeXy\n\xff\xfexy\n", {"/mh", "\xff\xfexy"}, "\xff\xfexy\n"},
        {"several patterns in pass order", "berry 1\napple 2\nberry 3\n", {"/h", "apple\nberry"},
         "apple 2\nberry 1\nberry 3\n"},
        {"a line with two patterns twice", "apple berry\nnone\n", {"/h", "apple\nberry"},
         "apple berry\napple berry\n"},
        {"several patterns count each", "apple berry apple\n", {"/c", "apple\nberry"}, "Total matches 3\n"},
        {"several patterns offsets", "berry 1\napple 2\n", {"/nh", "apple\nberry"}, "8: apple 2\n0: berry 1\n"},
        {"empty pieces skipped", "x\nberry\n", {"/h", "\n\nberry\n"}, "berry\n"},
        {"list once per file", "money\nmoney\n", {"/l", "money"}, "f.txt\n"},
        {"pattern longer than file", "mon\n", {"/c", "money"}, "Total matches 0\n" + NOT_FOUND},
        {"empty file", "", {"money"}, NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same name is written again for each case, so the expected outputs can name f.txt, as
        // the one for /l does.
        dir.write("f.txt", c.file);
        std::vector<std::string> args = c.args;
        args.push_back("f.txt");
        const run_result r = run(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// Wildcards in the last component of a specification; the directory part is
// taken literally; only regular files are found, in byte order of names.
TEST_F(command_line, file_specifications) {
    // The names are chosen for their order by bytes: capitals come before the underscore, that
    // before small letters, and the two-byte \xc3\xa9 last. A dot sorts before letters, which puts
    // a.txt ahead of ab.txt and ab.txt ahead of abc.
    for (const char* name : {"B.txt", "a.txt", "_x.txt", "Z.txt", "\xc3\xa9.txt", ".dot.txt", "ab.txt", "abc"})
        dir.write(std::string("order/") + name, "money\n");
    dir.make_dir("order/dir.txt");
    dir.make_dir("order/sub");
    // A relative target is resolved from the directory of the link, so this one leads to
    // order/a.txt. It counts as a regular file and is listed under its own name; the dangling link
    // below counts as no file at all.
    std::filesystem::create_symlink("a.txt", dir.path() / "order/link.txt");
    std::filesystem::create_symlink("nowhere", dir.path() / "order/dangling.txt");
    dir.write("w*d/y.txt", "money star\n");
    dir.write("wild/y.txt", "money plain\n");
    struct spec_case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const std::string L = "/l", H = "/h", M = "money";
    // Follows the path in a second message, which is expected only where the specification itself
    // names a directory. A wildcard that fits nothing but a directory, such as di?.txt, gets the
    // first message alone.
    const std::string directory = " is a directory; quote a wildcard ('*') to let Zorafind expand it to the files alone\n";
    const spec_case cases[] = {
        {{L, M, "order/*"}, "B.txt\nZ.txt\n_x.txt\na.txt\nab.txt\nabc\nlink.txt\n\xc3\xa9.txt\n", "", 0},
        {{L, M, "order/*.txt"}, "B.txt\nZ.txt\n_x.txt\na.txt\nab.txt\nlink.txt\n\xc3\xa9.txt\n", "", 0},
        {{L, M, "order/?.txt"}, "B.txt\nZ.txt\na.txt\n", "", 0},
        {{L, M, "order/a?.txt"}, "ab.txt\n", "", 0},
        {{L, M, "order/a*"}, "a.txt\nab.txt\nabc\n", "", 0},
        {{L, M, "order/???"}, "abc\n", "", 0},
        {{L, M, "order/.*"}, ".dot.txt\n", "", 0},
        {{L, M, "order/.dot.txt"}, ".dot.txt\n", "", 0},
        {{L, M, "order/abc"}, "abc\n", "", 0},
        {{L, M, "order/link.txt"}, "link.txt\n", "", 0},
        {{L, M, "order/abc", "order/a.txt"}, "abc\na.txt\n", "", 0},
        {{L, M, "order/dir.txt"}, "", "No files matching order/dir.txt\nZorafind: order/dir.txt" + directory, 2},
        {{L, M, "order/di?.txt"}, "", "No files matching order/di?.txt\n", 2},
        {{L, M, "order/dangling.txt"}, "", "No files matching order/dangling.txt\n", 2},
        {{L, M, "order/"}, "", "No files matching order/\nZorafind: order/" + directory, 2},
        {{L, M, "order"}, "", "No files matching order\nZorafind: order" + directory, 2},
        {{H, M, "w*d/y.txt"}, "money star\n", "", 0},
        {{H, M, "wild/y.txt", "w*d/*"}, "money plain\nmoney star\n", "", 0},
        {{H, M, "./wild/*.txt"}, "money plain\n", "", 0},
        {{H, M, "w?ld/y.txt"}, "", "No files matching w?ld/y.txt\n", 2},
        {{H, M, "*/y.txt"}, "", "No files matching */y.txt\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const run_result r = run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// The header names the file without its directory.
TEST_F(command_line, header_names_file_without_directory) {
    dir.write("sub/deeper/x.txt", "money\n");
    const run_result r = run({"money", "sub/deeper/*.txt"});
    EXPECT_EQ(r.out, "\nx.txt ->---------\nmoney\n");
}

// Files that cannot be read are reported and the run goes on; they make the
// status 2 only when nothing was found.
TEST_F(command_line, unreadable_files) {
    dir.write("locked.txt", "money\n");
    // Takes away every permission bit, the owner's too, so that opening fails for an ordinary user
    // even if the file is their own.
    std::filesystem::permissions(dir.path() / "locked.txt", std::filesystem::perms::none);
    // root reads any file: run as another user then.
    if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run as another user";
    const std::vector<std::string> prefix = unprivileged_prefix();
    // Stands in for the fixture's run, which has no place for a prefix: the words that change the
    // user come first, then the program and its arguments.
    const auto run_as_user = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = prefix;
        argv.push_back(program_path());
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, dir.path().string());
    };
    const std::string denied = "Zorafind: cannot open locked.txt: Permission denied\n";
    // A file that cannot be opened does not stop the run: with locked.txt first, a.txt is still
    // searched and its match brings the status back to 0. This holds for /s as well. A
    // specification without files does end the run, so the last case has both messages, status 2
    // and nothing on standard output.
    const output_case cases[] = {
        {{"money", "locked.txt"}, NOT_FOUND, denied, 2},
        {{"money", "locked.txt", "b.txt"}, NOT_FOUND, denied, 2},
        {{"money", "locked.txt", "a.txt"}, A_HEADER + A_LINES, denied, 0},
        {{"money", "a.txt", "locked.txt"}, A_HEADER + A_LINES, denied, 0},
        {{"/c", "money", "locked.txt"}, "Total matches 0\n" + NOT_FOUND, denied, 2},
        {{"/c", "money", "*.txt"}, "Total matches 5\n", denied, 0},
        {{"/s", "money", "locked.txt", "a.txt"}, FOUND, denied, 0},
        {{"/s", "money", "locked.txt"}, NOT_FOUND, denied, 2},
        {{"money", "locked.txt", "nope*"}, "", denied + "No files matching nope*\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const run_result r = run_as_user(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// The file that receives standard output is not searched: its own lines
// would be found in it without end.
TEST_F(command_line, output_file_is_not_searched) {
    struct redirect_case {
        std::string command;  // after the program's arguments
        const char* file;
        std::string content;
        std::string err;
        int status;
    };
    const std::string not_searching = "Zorafind: not searching ";
    // The shell creates out.txt before the program starts, so *.txt finds it in the first case. In
    // the second, c.txt is the output: its own match is left out, the total is 4 instead of 5, and
    // the total is added after the line it already held. In the third the only file is skipped,
    // which gives status 2, not the 1 of a plain search without a match.
    const redirect_case cases[] = {
        {zorafind_command_line({"money", "*.txt"}) + " > out.txt", "out.txt",
         A_HEADER + A_LINES + C_HEADER + C_LINES, not_searching + "out.txt: it is standard output\n", 0},
        {zorafind_command_line({"/c", "money", "*.txt"}) + " >> c.txt", "c.txt",
         C_LINES + "Total matches 4\n", not_searching + "c.txt: it is standard output\n", 0},
        {zorafind_command_line({"zzz", "out.txt"}) + " > out.txt", "out.txt", NOT_FOUND,
         not_searching + "out.txt: it is standard output\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const run_result r = run_command({"sh", "-c", c.command}, dir.path().string());
        // A search that fed on its own output would not end by itself; the time limit turns that
        // into a failure.
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(dir.read(c.file), c.content);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        // A leftover out.txt would fit *.txt in the next case and add its matches to the total.
        // After the case that writes to c.txt there is none to remove, which remove reports by its
        // result and not as an error.
        std::filesystem::remove(dir.path() / "out.txt");
    }
}

TEST_F(command_line, read_error_is_reported) {
    // On Linux this file can be opened, but reading it from the start fails, as nothing is mapped
    // at address 0. That gives a read error without a faulty disk, and reaches the message for
    // reading, not the one for opening.
    const run_result r = run({"money", "/proc/self/mem"});
    EXPECT_EQ(r.out, NOT_FOUND);
    EXPECT_EQ(r.err, "Zorafind: read error in /proc/self/mem: Input/output error\n");
    EXPECT_EQ(r.status, 2);
}

// Offsets beyond 32 bits, in a sparse file of more than 4 GiB that is one
// line: the whole file is scanned. A short pattern is found by the vector
// scan, which goes through every byte: only where the program runs at full
// speed (optimised, asserts left out, no sanitizers). A long one is searched
// with its Boyer-Moore tables, which jump through the zeros by its length,
// so that the sanitizers see the same offsets, blocks and carry-overs in
// seconds.
TEST_F(command_line, offsets_past_four_gigabytes) {
#if defined(NDEBUG) && !defined(ZORAFIND_ADDRESS_SANITIZED)
    constexpr bool AT_FULL_SPEED = true;
#else
    constexpr bool AT_FULL_SPEED = false;
#endif
    // 4294967301. An offset cut to 32 bits would come out as 5, so it cannot pass for the right
    // one.
    constexpr std::uintmax_t AT = (std::uintmax_t{1} << 32) + 5;
    // Each piece carries the length reached so far, giving "money0money6money12money19" and so on.
    // The changing numbers keep the pattern from being one short word repeated.
    std::string long_pattern;
    while (long_pattern.size() < 4000) long_pattern += "money" + std::to_string(long_pattern.size());
    const struct {
        std::string pattern;
        bool run_here;
    } cases[] = {{"money", AT_FULL_SPEED}, {long_pattern, true}};
    for (const auto& [pattern, run_here] : cases) {
        if (!run_here) continue;
        SCOPED_TRACE(pattern.size());
        const auto file = dir.path() / "sparse.bin";
        // Empties the file first, so that the pattern of the case before is gone; growing it then
        // leaves only zeros up to AT, which take little disk space where sparse files are
        // supported.
        dir.write("sparse.bin", "");
        std::filesystem::resize_file(file, AT);
        {
            // Append mode puts the pattern exactly at offset AT. The stream is a temporary, closed
            // at the end of this statement, so the bytes are in the file before the program
            // starts.
            std::ofstream(file, std::ios::binary | std::ios::app) << pattern << "\n";
        }
        const run_result r = run_zorafind({"/nh", pattern, "sparse.bin"}, dir.path().string(), std::nullopt, 120s);
        // The text before the first space is the offset with its colon; the rest of the line is
        // left to the next check.
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), std::to_string(AT) + ":");
        // No newline comes before the pattern, so the zeros ahead of it belong to the matched line
        // and must be printed with it. EXPECT_TRUE keeps a failure from printing the whole output.
        EXPECT_TRUE(r.out.ends_with(std::string(20, '\0') + pattern + "\n"));
        EXPECT_EQ(r.status, 0);
    }
}

// Messages and output sent to one place come in the order written.
TEST_F(command_line, messages_in_order_with_output) {
    // With 2>&1 both streams share one destination, and r.out shows the order in which the bytes
    // were written. Output still held in a buffer when a message is written would appear after it
    // and fail the test.
    const auto merged = [&](const std::vector<std::string>& args) {
        return run_command({"sh", "-c", zorafind_command_line(args) + " 2>&1"}, dir.path().string());
    };
    const run_result read_error = merged({"money", "a.txt", "/proc/self/mem", "c.txt"});
    EXPECT_EQ(read_error.out, A_HEADER + A_LINES +
                                  "Zorafind: read error in /proc/self/mem: Input/output error\n" +
                                  C_HEADER + C_LINES);
    EXPECT_EQ(read_error.status, 0);
    // Unlike the read error above, a specification without files ends the run: c.txt would match
    // but must not appear.
    const run_result no_files = merged({"money", "a.txt", "nope*", "c.txt"});
    EXPECT_EQ(no_files.out, A_HEADER + A_LINES + "No files matching nope*\n");
    EXPECT_EQ(no_files.status, 2);
}

// Without a terminal, headers go to standard output and nothing pauses.
TEST_F(command_line, long_output_without_terminal_never_pauses) {
    std::string file, lines;
    // Every other line does not match, so lines collects the expected output while file grows
    // twice as fast in lines.
    for (int i = 1; i <= 200; ++i) {
        const std::string line = "money line " + std::to_string(i) + "\n";
        file += line + "other\n";
        lines += line;
    }
    dir.write("many.txt", file);
    const run_result r = run({"money", "many.txt"});
    // A pause would wait for a key that never comes, and show here as a run that hit the time
    // limit.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "\nmany.txt ->---------\n" + lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A reader that stops early ends the program quietly.
TEST_F(command_line, closed_pipe_ends_quietly) {
    std::string file;
    // Every line matches, which makes about 1.2 MB of output, far more than a Linux pipe holds by
    // default (64 KiB). The program is therefore still writing when head has its two lines and
    // exits.
    for (int i = 0; i < 100000; ++i) file += "money " + std::to_string(i) + "\n";
    dir.write("many.txt", file);
    const run_result r =
        run_command({"sh", "-c", zorafind_command_line({"/h", "money", "many.txt"}) + " | head -n 2"},
                    dir.path().string());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "money 0\nmoney 1\n");
    // No message about the broken pipe may appear. The status is not compared: the shell returns
    // that of head, the last command in the pipe.
    EXPECT_EQ(r.err, "");
}

// The input does not matter: nothing is read from standard input.
TEST_F(command_line, standard_input_is_not_read) {
    // The text given as standard input would match the pattern, so reading it as one more file
    // would show in the output.
    const run_result r = run_zorafind({"money", "a.txt"}, dir.path().string(), std::string("money\n"));
    EXPECT_EQ(r.out, A_HEADER + A_LINES);
}

}  // namespace
}  // namespace zorafind::e2e
