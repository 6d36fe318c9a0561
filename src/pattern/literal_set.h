#pragma once
// Occurrences of many literal patterns at once. The first question after
// restart() scans the span once with a multi-literal automaton (Vectorscan)
// for every pattern; what it finds is kept per pattern, in order, and later
// questions are answered from it. What the scan could not keep is found by
// the pattern's own search step (first_occurrence, fast_search.h), so that
// the one automaton is all a set compiles. Occurrences may overlap: the
// caller's `from` alone decides which one comes next.

#include <cstdint>
#include <memory>
#include <vector>

#include "pattern/bm_pattern.h"

namespace zorafind {

// The automata of a set of patterns, compiled once and read-only after:
// any number of finders on any threads may search with one at once.
class literal_set_database {
public:
    ~literal_set_database();

    // The patterns' automata, or null when they cannot be served: fewer than
    // two non-empty ones, a folded text holding an ASCII lower-case letter, a
    // text holding NUL, or the engine cannot compile them. What the searches
    // need is copied: the patterns may move.
    static std::unique_ptr<const literal_set_database> compile(const std::vector<bm_pattern>& patterns);

    struct parts;
    const parts& compiled() const { return *parts_; }

private:
    explicit literal_set_database(std::unique_ptr<parts> compiled);
    std::unique_ptr<parts> parts_;
};

// The searches of one thread with a literal_set_database: the engine's
// scratch and the occurrences found, made when the database is given and
// reused for every block and every file.
class literal_set_finder {
public:
    literal_set_finder();
    ~literal_set_finder();
    literal_set_finder(literal_set_finder&&) noexcept;
    literal_set_finder& operator=(literal_set_finder&&) noexcept;

    // Occurrences kept per pattern: memory stays bounded however densely a
    // pattern occurs. Past them, the pattern's own search step, from the
    // asked position, keeps its next ones.
    static constexpr std::uint32_t KEPT_PER_PATTERN = 512;

    // Takes the patterns to serve, each with its own text and fold flag
    // (folded texts are upper case; folding maps ASCII a-z only), compiling
    // a database of its own for them. Patterns with empty text are served
    // and never occur. False when literal_set_database::compile refuses them.
    bool prepare(const std::vector<bm_pattern>& patterns);

    // Searches with database from now on, which must outlive the finder's
    // searches; allocates what the searches need. False when the engine
    // cannot give this thread its scratch.
    bool use(const literal_set_database& database);

    // Forgets what is known about the buffer: before every new block or limit.
    // This and next_occurrence require a prepare() or use() that returned true.
    void restart();

    // The leftmost start s in [from, last_start] of an occurrence of
    // patterns[slot] (its last byte at s + length - 1), or -1 when there is
    // none (always for an empty text); patterns are those the database was
    // compiled from, or copies of them (their search plans serve the
    // occurrences the automaton's scan did not keep).
    // Every call since restart() must pass the same buffer and the same
    // inclusive limit end = last_start + length - 1 (length that of
    // patterns[slot]). `from` may be any position, though calls are cheapest
    // when it does not decrease per slot and the first call after restart()
    // has the lowest. Reads only bytes from the lowest `from` since restart()
    // to end, a span that must be shorter than 4 GiB.
    std::int64_t next_occurrence(const std::vector<bm_pattern>& patterns, std::size_t slot,
                                 const unsigned char* buffer, std::int64_t from,
                                 std::int64_t last_start);

private:
    // A slot's last answer and the `from` it was given for: it holds for
    // every `from` from there up to it, and for every later one when it is
    // -1. Most questions repeat one of a slot that has nothing left in the
    // span, and are answered here without a call.
    struct last_answer {
        std::int64_t asked_from;
        std::int64_t answer;
    };

    std::int64_t find_answer(const bm_pattern& pattern, std::size_t slot,
                             const unsigned char* buffer, std::int64_t from,
                             std::int64_t last_start);

    struct engine;
    std::unique_ptr<const literal_set_database> own_;
    std::unique_ptr<engine> engine_;
    std::vector<last_answer> last_;
    // What last_ holds after restart(): nothing asked yet, except for empty
    // slots, which never occur.
    std::vector<last_answer> unasked_;
};

inline std::int64_t literal_set_finder::next_occurrence(const std::vector<bm_pattern>& patterns,
                                                        std::size_t slot,
                                                        const unsigned char* buffer,
                                                        std::int64_t from,
                                                        std::int64_t last_start) {
    const last_answer& last = last_[slot];
    if (last_start < from) return -1;
    if (from >= last.asked_from && (last.answer < 0 || from <= last.answer)) return last.answer;
    return find_answer(patterns[slot], slot, buffer, from, last_start);
}

}  // namespace zorafind
