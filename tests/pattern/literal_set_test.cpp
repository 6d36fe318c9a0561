/*
 * Checks that literal_set_finder, which searches one text for several patterns, gives the same
 * answers as a plain std::string_view search. Texts become bm_patterns through make_patterns, and
 * a pattern's index there is the slot that later questions name. The order of calls is prepare
 * with the patterns, which must return true, then restart for each new span, then next_occurrence
 * with the same patterns. A question gives the first start to consider and the last start allowed,
 * and the answer is a position or -1. The expected answers are either listed by hand or worked out
 * by naive_occurrence on a copy of the text folded beforehand, while the finder gets the raw
 * bytes.
 */
#include "pattern/literal_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/fast_search.h"

namespace zorafind {
namespace {

// An empty text does not go through compile_pattern. It becomes a default bm_pattern with only the
// fold flag set, which stands for a slot that never occurs.
bm_pattern make_pattern(const std::string& text, bool fold) {
    if (!text.empty()) return compile_pattern(text, fold);
    bm_pattern empty;
    empty.fold_case = fold;
    return empty;
}

// Keeps the order and the empty texts, so that index i here is slot i in the finder.
std::vector<bm_pattern> make_patterns(const std::vector<std::string>& texts, bool fold) {
    std::vector<bm_pattern> patterns;
    for (const auto& t : texts) patterns.push_back(make_pattern(t, fold));
    return patterns;
}

// text as the search compares it with patterns of the given fold flag.
std::string folded(std::string_view text, bool fold) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(fold_byte(static_cast<unsigned char>(c), fold));
    return out;
}

// The leftmost occurrence of p starting in [from, last_start] in text, which
// is folded as p's search compares it.
std::int64_t naive_occurrence(const bm_pattern& p, std::string_view folded_text, std::int64_t from,
                              std::int64_t last_start) {
    // The second test also catches a negative last_start, which arises when the pattern is longer
    // than the span. Without it the sum below could turn into a huge unsigned length.
    if (p.length == 0 || last_start < from) return -1;
    // Cutting the text after last_start + length bytes keeps find from returning a later start.
    // For "cd" in "abxxcdxx" with last_start 3, only "abxxc" is searched and the result is -1.
    // p.text is compared as it stands, so it must already be in folded form.
    const std::size_t s = folded_text.substr(0, last_start + p.length).find(p.text, from);
    return s == std::string_view::npos ? -1 : static_cast<std::int64_t>(s);
}

// Every start of p in [begin, last_start] (overlapping ones too), by
// naive_occurrence from each start + 1.
std::vector<std::int64_t> naive_occurrences(const bm_pattern& p, std::string_view folded_text,
                                            std::int64_t begin, std::int64_t last_start) {
    // Moving on by one byte, not by the pattern's length, keeps overlapping starts: "AA" in "AAAA"
    // with last_start 2 gives 0, 1, 2. The list is ascending, which the binary search in the
    // random test depends on.
    std::vector<std::int64_t> starts;
    for (std::int64_t s = naive_occurrence(p, folded_text, begin, last_start); s >= 0;
         s = naive_occurrence(p, folded_text, s + 1, last_start))
        starts.push_back(s);
    return starts;
}

// The pointer is into s itself, so s must outlive its use and stay unchanged.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string printable(std::string_view s) {
    std::string out;
    // The loop variable has to be unsigned: a negative char shifted right would index before the
    // hex digits. Byte 0xE9 gives 14 and 9, printed as \xe9.
    for (unsigned char c : s) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// One question to a fresh finder: the pattern in the given slot, searched from `from`, with its
// last byte no further than `end`. The answer is -1 where nothing fits.
struct occurrence_case {
    const char* name;
    std::vector<std::string> patterns;
    bool fold;
    std::string text;
    std::size_t slot;
    std::int64_t from;
    std::int64_t end;  // inclusive limit of the span
    std::int64_t expected;
};

TEST(literal_set_finder, finds_the_listed_occurrences) {
    // The punctuation rows guard the edges of case folding. '{' is '[' plus 32 and '`' is '@' plus
    // 32, the same distance as between lower and upper case letters, so a fold that merely cleared
    // that bit would answer 0 instead of 1.
    const std::vector<occurrence_case> cases = {
        {"at the very start", {"ab", "cd"}, false, "abxxcd", 0, 0, 5, 0},
        {"at the very end", {"ab", "cd"}, false, "abxxcd", 1, 0, 5, 4},
        {"limit on the last byte", {"ab", "cd"}, false, "abxxcdxx", 1, 0, 5, 4},
        {"limit one byte short", {"ab", "cd"}, false, "abxxcdxx", 1, 0, 4, -1},
        {"from past the start", {"ab", "cd"}, false, "abxxab", 0, 1, 5, 4},
        {"from on the start", {"ab", "cd"}, false, "xxab", 0, 2, 3, 2},
        {"overlapping, from inside", {"AAA", "B"}, false, "AAAAAA", 0, 1, 5, 1},
        {"overlapping, last one", {"AAA", "B"}, false, "AAAAAA", 0, 3, 5, 3},
        {"overlapping, none left", {"AAA", "B"}, false, "AAAAAA", 0, 4, 5, -1},
        {"folded finds mixed case", {"MONEY", "X"}, true, "a mOnEy", 0, 0, 6, 2},
        {"exact skips other case", {"money", "x"}, false, "a mOnEy money", 0, 0, 12, 8},
        {"exact upper skips lower", {"MONEY", "x"}, false, "money", 0, 0, 4, -1},
        {"high bytes never fold", {"\xC9T\xC9", "Q"}, true, "\xE9t\xC9 \xC9t\xC9", 0, 0, 8, 4},
        {"high byte exact", {"\xE9", "Q"}, true, "\xC9\xE9", 0, 0, 1, 1},
        {"fold leaves punctuation", {"[", "Q"}, true, "{[", 0, 0, 1, 1},
        {"a byte above Z", {"@", "Q"}, true, "`@", 0, 0, 1, 1},
        {"pattern longer than span", {"abcdef", "x"}, false, "abcdef", 0, 0, 4, -1},
        {"same text in two slots", {"ab", "ab"}, false, "xab", 1, 0, 2, 1},
        {"empty slot never occurs", {"", "ab", "cd"}, false, "abcd", 0, 0, 3, -1},
        {"slot after an empty one", {"", "ab", "cd"}, false, "abcd", 2, 0, 3, 2},
        {"prefix of another", {"ab", "abc"}, false, "xabd abc", 1, 0, 7, 5},
    };
    for (const auto& c : cases) {
        const auto patterns = make_patterns(c.patterns, c.fold);
        literal_set_finder finder;
        ASSERT_TRUE(finder.prepare(patterns)) << c.name;
        finder.restart();
        // Turns the inclusive limit on the last byte into a limit on the start. For "cd", end 5
        // gives 4 and the occurrence at 4 counts; end 4 gives 3 and it does not. "abcdef" with end
        // 4 gives -1, so no start is left.
        const std::int64_t last_start = c.end - patterns[c.slot].length + 1;
        EXPECT_EQ(finder.next_occurrence(patterns, c.slot, bytes(c.text), c.from, last_start),
                  c.expected)
            << c.name;
    }
}

TEST(literal_set_finder, refuses_what_it_cannot_serve) {
    // Holds compiled patterns instead of texts, because one case needs a pattern that make_pattern
    // would not produce.
    struct refusal_case {
        const char* name;
        std::vector<bm_pattern> patterns;
        bool served;
    };
    // The text is overwritten after compiling, which leaves a folding pattern whose text is not in
    // the upper case form that folded bytes are compared in. prepare must notice this and refuse.
    bm_pattern lower = make_pattern("ABC", true);
    lower.text = "abc";
    // At least two patterns that are not empty are needed; empty ones neither count nor do harm.
    // The NUL text is built with an explicit length, since a plain literal would end at its first
    // byte and give an empty pattern.
    const std::vector<refusal_case> cases = {
        {"no pattern", {}, false},
        {"one pattern", make_patterns({"ab"}, false), false},
        {"one beside empty ones", make_patterns({"", "ab", ""}, false), false},
        {"two patterns", make_patterns({"ab", "cd"}, false), true},
        {"two beside an empty one", make_patterns({"ab", "", "cd"}, true), true},
        {"folded text in lower case", {lower, make_pattern("XY", true)}, false},
        {"a text holding NUL", make_patterns({std::string("\0a", 2), "ab"}, false), false},
    };
    for (const auto& c : cases) {
        literal_set_finder finder;
        EXPECT_EQ(finder.prepare(c.patterns), c.served) << c.name;
    }
}

// Every occurrence the naive search finds, from each start + 1, for patterns
// that occur at every byte: far more than a finder keeps per pattern; then
// questions from further back. Patterns in both case modes, and one long
// enough to be searched with its Boyer-Moore tables past what is kept.
TEST(literal_set_finder, finds_every_occurrence_of_dense_patterns) {
    struct dense_case {
        const char* name;
        std::vector<std::string> patterns;
        bool fold;
        std::string text;
    };
    // Alternates "AaAa...", so that only a folding search finds a pattern at every byte.
    std::string mixed_case(20480, 'a');
    for (std::size_t i = 0; i < mixed_case.size(); i += 2) mixed_case[i] = 'A';
    const std::vector<dense_case> cases = {
        {"short patterns", {"A", "AA", "AAAA"}, false, std::string(20480, 'A')},
        {"folded over both cases", {"A", "AAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, true, mixed_case},
        {"a long pattern", {std::string(TABLE_SEARCH_MIN_LENGTH + 3, 'A'), "A"}, false, std::string(20480, 'A')},
    };
    for (const auto& c : cases) {
        const auto patterns = make_patterns(c.patterns, c.fold);
        const std::string compared = folded(c.text, c.fold);
        literal_set_finder finder;
        ASSERT_TRUE(finder.prepare(patterns)) << c.name;
        const auto last = static_cast<std::int64_t>(c.text.size()) - 1;
        // One finder serves all three limits in turn, first the whole text, then a much shorter
        // span, then a longer one. Nothing kept from one span may show up in the next, which is
        // what restart is for.
        for (const std::int64_t end : {last, std::int64_t{777}, std::int64_t{1777}}) {
            finder.restart();
            std::vector<std::int64_t> from(patterns.size(), 0);
            std::vector<std::int64_t> found(patterns.size(), 0);
            // The slots take turns, one question each, until a whole round finds nothing. A slot
            // that has run out keeps its position and is asked the same question again in later
            // rounds, so -1 has to be a stable answer.
            for (bool any = true; any;) {
                any = false;
                for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
                    const std::int64_t last_start = end - patterns[slot].length + 1;
                    const std::int64_t s =
                        finder.next_occurrence(patterns, slot, bytes(c.text), from[slot], last_start);
                    ASSERT_EQ(s, naive_occurrence(patterns[slot], compared, from[slot], last_start))
                        << c.name << " slot " << slot << " from " << from[slot];
                    if (s < 0) continue;
                    ++found[slot];
                    from[slot] = s + 1;
                    any = true;
                }
            }
            for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
                // Each byte compares as 'A', so the starts run from 0 to end - length + 1. With
                // end 777 and "AAAA" that is 0 to 774, or 775 starts, which is 777 + 2 - 4. The
                // maximum with 0 covers a pattern longer than the span.
                EXPECT_EQ(found[slot], std::max<std::int64_t>(0, end + 2 - patterns[slot].length))
                    << c.name << " slot " << slot;
                // Back to positions before what the slot keeps now.
                const std::int64_t last_start = end - patterns[slot].length + 1;
                // With end 777 the half is 388, so the third question steps back again after 600;
                // with the larger limits it steps forward.
                for (const std::int64_t back : {std::int64_t{0}, std::int64_t{600}, end / 2})
                    EXPECT_EQ(finder.next_occurrence(patterns, slot, bytes(c.text), back, last_start),
                              naive_occurrence(patterns[slot], compared, back, last_start))
                        << c.name << " slot " << slot << " from " << back;
            }
        }
    }
}

// "ab" starts at 0, 5 and 10, "cd" at 2, 7 and 12, "d a" at 3 and 8. The first question begins at
// 6, so the next ones, from 0, need occurrences that lie before it. The last one takes slot 0
// itself back below its own first question.
TEST(literal_set_finder, serves_a_slot_asking_below_the_first_question) {
    const std::string text = "abcd abcd abcd";
    const auto patterns = make_patterns({"cd", "ab", "d a"}, false);
    literal_set_finder finder;
    ASSERT_TRUE(finder.prepare(patterns));
    finder.restart();
    const std::int64_t end = 13;
    EXPECT_EQ(finder.next_occurrence(patterns, 0, bytes(text), 6, end - 1), 7);
    EXPECT_EQ(finder.next_occurrence(patterns, 1, bytes(text), 0, end - 1), 0);
    EXPECT_EQ(finder.next_occurrence(patterns, 2, bytes(text), 0, end - 2), 3);
    EXPECT_EQ(finder.next_occurrence(patterns, 2, bytes(text), 4, end - 2), 8);
    EXPECT_EQ(finder.next_occurrence(patterns, 1, bytes(text), 1, end - 1), 5);
    EXPECT_EQ(finder.next_occurrence(patterns, 0, bytes(text), 0, end - 1), 2);
}

// Random and adversarial buffers: small alphabets (many overlapping and
// partial occurrences), all byte values, both case modes, 2 to 100 patterns
// of 1 to 300 bytes, most cut from the buffer so that they occur, now and
// then an empty one among them. Each limit is searched in passes as the
// scanner does, each slot moving on from its occurrence by a random step (to
// the next byte, so overlapping occurrences count, or further); now and then
// a slot asks again further back.
TEST(literal_set_finder, agrees_with_a_naive_search_on_random_buffers) {
    // A fixed seed makes each run use the same buffers, so the trial number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(8);
    // Gives 0 to n - 1; n must be above 0. The callers ensure that, for instance by cutting a
    // pattern only where length <= size.
    const auto below = [&rng](std::int64_t n) { return static_cast<std::int64_t>(rng() % n); };
    const std::string alphabets[] = {"ab", "aAb", "abc\xe9\xc9", "the quick brown fox\n",
                                     "aAbBcCzZ[`@{\x80\xff"};
    for (int trial = 0; trial < 400; ++trial) {
        const bool fold = rng() % 2;
        const bool any_byte = trial % 5 == 4;
        const std::string& alphabet = alphabets[trial % 5];
        // The large buffers fall on trials divisible by 40, hence also by 5, so they always use
        // the two-letter alphabet, where occurrences are densest.
        const std::int64_t size = trial % 40 == 0 ? 20480 : 1 + below(3000);
        std::string text(size, ' ');
        for (auto& c : text) c = any_byte ? static_cast<char>(rng()) : alphabet[below(alphabet.size())];

        const std::int64_t count = 2 + below(trial % 3 == 0 ? 99 : 8);
        std::vector<std::string> texts;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t length =
                1 + (rng() % 10 == 0 ? below(300) : below(std::min<std::int64_t>(6, size)));
            // A length above the buffer's size cannot be cut from it, so such a pattern is made up
            // from the alphabet.
            if (rng() % 4 == 0 || length > size) {
                std::string t(length, ' ');
                for (auto& c : t) c = alphabet[below(alphabet.size())];
                texts.push_back(t);
            } else {
                texts.push_back(text.substr(below(size - length + 1), length));
            }
            // A NUL would make prepare refuse the whole set, as the refusal test shows. A cut
            // pattern changed here may no longer occur in the buffer, which is fine, since the
            // naive search decides what to expect.
            for (auto& c : texts.back())
                if (c == '\n' || c == '\0') c = 'x';
        }
        // The empty text comes on top of at least two others, so prepare must still accept the
        // set. It shifts the slots after it by one.
        if (trial % 7 == 0) texts.insert(texts.begin() + below(count + 1), "");
        const auto patterns = make_patterns(texts, fold);
        const std::string compared = folded(text, fold);
        literal_set_finder finder;
        ASSERT_TRUE(finder.prepare(patterns)) << trial;

        for (int limit = 0; limit < 3; ++limit) {
            const std::int64_t begin = below(size);
            // The first pass runs to the last byte of the buffer; the others end anywhere from
            // begin on, possibly on begin itself.
            const std::int64_t end = limit == 0 ? size - 1 : begin + below(size - begin);
            finder.restart();
            std::vector<std::int64_t> from(patterns.size());
            std::vector<std::vector<std::int64_t>> expected;
            for (const auto& p : patterns)
                expected.push_back(naive_occurrences(p, compared, begin, end - p.length + 1));
            for (auto& f : from) f = begin + (rng() % 3 == 0 ? below(end - begin + 1) : 0);
            for (bool any = true; any;) {
                any = false;
                for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
                    const std::int64_t last_start = end - patterns[slot].length + 1;
                    const std::int64_t s = finder.next_occurrence(patterns, slot, bytes(text),
                                                                  from[slot], last_start);
                    const auto& starts = expected[slot];
                    // The first listed start at or after the slot's position is the right answer,
                    // so one list per slot serves all its questions, including those that go back.
                    const auto next = std::lower_bound(starts.begin(), starts.end(), from[slot]);
                    ASSERT_EQ(s, next == starts.end() ? -1 : *next)
                        << "trial " << trial << " slot " << slot << " pattern "
                        << printable(patterns[slot].text) << " from " << from[slot] << " end "
                        << end << (fold ? " folded" : " exact");
                    if (s < 0) continue;
                    any = true;
                    // A step back is held at begin because the expected list has no earlier
                    // starts. It comes once in twenty times and by at most 49 bytes, while the
                    // other steps average over ten bytes forward, so the loop comes to an end.
                    from[slot] = rng() % 20 == 0 ? std::max(begin, s - below(50))
                                                 : s + 1 + (rng() % 2 ? 0 : below(40));
                }
            }
        }
    }
}

TEST(literal_set_finder, finds_long_patterns) {
    std::string long_text(5000, 'x');
    long_text += "END";
    const std::string text = "start " + long_text + " " + long_text;
    const auto patterns = make_patterns({long_text, "END"}, true);
    literal_set_finder finder;
    ASSERT_TRUE(finder.prepare(patterns));
    finder.restart();
    const auto end = static_cast<std::int64_t>(text.size()) - 1;
    // The text has 6 + 5003 + 1 + 5003 = 10013 bytes, so this is 5010, exactly where the second
    // copy starts. The question from 7 therefore has a single start that can satisfy it, the last
    // one allowed.
    const std::int64_t last_start = end - patterns[0].length + 1;
    EXPECT_EQ(finder.next_occurrence(patterns, 0, bytes(text), 0, last_start), 6);
    EXPECT_EQ(finder.next_occurrence(patterns, 0, bytes(text), 7, last_start), 6 + 5003 + 1);
}


// Occurrences among the last bytes of a span, wherever the span lies in
// memory: the engine by itself missed most of those, at most addresses,
// for short patterns that share a byte.
TEST(literal_set_finder, finds_occurrences_at_the_end_of_a_span_at_any_address) {
    const std::vector<std::vector<std::string>> sets = {{"AB", "AC"}, {"-C", "--"}, {"AB", "CB", "xyz"}};
    for (const auto& texts : sets) {
        const std::vector<bm_pattern> patterns = make_patterns(texts, false);
        literal_set_finder finder;
        ASSERT_TRUE(finder.prepare(patterns));
        // Moves the second pattern away from the end of the span in steps of three bytes,
        // beginning with just the newline after it.
        for (std::size_t after = 0; after < 40; after += 3) {
            const std::string text = std::string(200, 'x') + "\n" + texts[0] + "\n" + texts[1] + "\n" +
                                     std::string(after, 'z');
            // The 64 spare bytes leave room for the text at each shift from 0 to 63, so every
            // alignment within 64 bytes is met, wherever the vector itself lies.
            std::vector<unsigned char> room(text.size() + 64);
            for (std::size_t at = 0; at < 64; ++at) {
                std::copy(text.begin(), text.end(), room.begin() + static_cast<std::ptrdiff_t>(at));
                const unsigned char* buffer = room.data() + at;
                // The positions are the same at each address, so answers kept from the previous
                // round could pass the check without this address being searched.
                finder.restart();
                for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
                    const std::int64_t last_start = static_cast<std::int64_t>(text.size()) - patterns[slot].length;
                    ASSERT_EQ(finder.next_occurrence(patterns, slot, buffer, 0, last_start),
                              naive_occurrence(patterns[slot], text, 0, last_start))
                        << texts[slot] << ", " << after << " bytes after, address + " << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zorafind
