#include "pattern/literal_set.h"

#include <hs/hs.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "pattern/fast_search.h"

namespace zorafind {
namespace {

struct database_deleter {
    void operator()(hs_database_t* db) const { hs_free_database(db); }
};
struct scratch_deleter {
    void operator()(hs_scratch_t* scratch) const { hs_free_scratch(scratch); }
};
using database_ptr = std::unique_ptr<hs_database_t, database_deleter>;
using scratch_ptr = std::unique_ptr<hs_scratch_t, scratch_deleter>;

// Whether the engine can look for text exactly as the search compares it:
// folding upper-cases the buffer's bytes, so a folded text in lower case would
// never match, where the engine's caseless mode would match it; and the
// engine's literals cannot begin with NUL (no pattern holds one).
bool servable(const bm_pattern& p) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    return p.text.find('\0') == std::string::npos &&
           !(p.fold_case && std::any_of(p.text.begin(), p.text.end(), lower));
}

// One database of the given patterns, ids as given; null when the engine
// refuses them.
database_ptr compile_literals(const std::vector<const bm_pattern*>& patterns,
                              const std::vector<unsigned>& ids) {
    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> flags;
    for (const bm_pattern* p : patterns) {
        texts.push_back(p->text.data());
        lengths.push_back(p->text.size());
        flags.push_back(p->fold_case ? HS_FLAG_CASELESS : 0);
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &db,
                             &error) != HS_SUCCESS) {
        hs_free_compile_error(error);
        return nullptr;
    }
    return database_ptr(db);
}

// Vectorscan (5.4.9, as Debian 12 has it) misses some occurrences that end
// in the last 31 bytes of what it is given to scan, depending on where those
// bytes lie in memory: two patterns of two bytes, AB and AC, one AB among
// the last bytes of 200 or more, was missed at 59 of 64 addresses. So
// occurrences are taken from a scan only where they end before its last
// UNTRUSTED_TAIL bytes; the tail is scanned again, copied, with as many
// newlines after it.
constexpr std::int64_t UNTRUSTED_TAIL = 64;

// What one slot's questions need, together in one place.
struct slot_state {
    std::int64_t length = 0;
    // Occurrences are kept from here on: all of them up to the last kept one,
    // and up to the span's end when fewer than KEPT_PER_PATTERN are kept.
    std::int64_t kept_from = 0;
    // Starts kept, as offsets from the scan's start in ascending order, at
    // starts[slot * KEPT_PER_PATTERN ...].
    std::uint32_t kept = 0;
    // Index of the first kept start at or past the last `from`.
    std::uint32_t cursor = 0;
};

}  // namespace

struct literal_set_database::parts {
    // All non-empty patterns, the id of each its slot.
    database_ptr all;
    std::vector<std::int64_t> lengths;
    std::size_t served_count = 0;
};

literal_set_database::literal_set_database(std::unique_ptr<parts> compiled) : parts_(std::move(compiled)) {}
literal_set_database::~literal_set_database() = default;

std::unique_ptr<const literal_set_database> literal_set_database::compile(const std::vector<bm_pattern>& patterns) {
    auto compiled = std::make_unique<parts>();
    std::vector<const bm_pattern*> served;
    std::vector<unsigned> ids;
    for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
        const bm_pattern& p = patterns[slot];
        compiled->lengths.push_back(static_cast<std::int64_t>(p.text.size()));
        if (p.text.empty()) continue;
        if (!servable(p)) return nullptr;
        served.push_back(&p);
        ids.push_back(static_cast<unsigned>(slot));
    }
    if (served.size() < 2) return nullptr;
    compiled->served_count = served.size();
    compiled->all = compile_literals(served, ids);
    if (!compiled->all) return nullptr;
    return std::unique_ptr<const literal_set_database>(new literal_set_database(std::move(compiled)));
}

struct literal_set_finder::engine {
    const literal_set_database::parts* db = nullptr;
    scratch_ptr scratch;
    std::vector<slot_state> slots;

    // Whether the span was scanned since restart(), and from where.
    bool scanned = false;
    std::int64_t scan_from = 0;
    // Left unset where nothing is kept: a slot's kept count says how many of
    // its starts are written, and a set of many patterns would otherwise
    // clear (and fault in) all of it on every thread before the first file.
    std::unique_ptr<std::uint32_t[]> starts;
    std::size_t full_slots = 0;

    // The longest pattern's length, and room for the tail of a span, the
    // bytes before it that an occurrence ending in it may start in, and
    // the newlines after it.
    std::int64_t longest = 0;
    std::vector<char> tail_copy;

    bool build(const literal_set_database::parts& database);
    void scan_all(const unsigned char* buffer, std::int64_t from, std::int64_t end);
    void refill(std::size_t slot, const bm_pattern& pattern, const unsigned char* buffer,
                std::int64_t from, std::int64_t end);
    std::int64_t first_kept(std::size_t slot, std::int64_t from);
    std::int64_t next_occurrence(std::size_t slot, const bm_pattern& pattern,
                                 const unsigned char* buffer, std::int64_t from, std::int64_t end);
};

bool literal_set_finder::engine::build(const literal_set_database::parts& database) {
    db = &database;
    slots.assign(database.lengths.size(), slot_state{});
    for (std::size_t slot = 0; slot < slots.size(); ++slot) slots[slot].length = database.lengths[slot];
    hs_scratch_t* s = nullptr;
    const bool allocated = hs_alloc_scratch(database.all.get(), &s) == HS_SUCCESS;
    scratch.reset(s);
    if (!allocated) return false;
    starts = std::make_unique_for_overwrite<std::uint32_t[]>(slots.size() * KEPT_PER_PATTERN);
    for (const slot_state& st : slots) longest = std::max(longest, st.length);
    tail_copy.resize(static_cast<std::size_t>(2 * UNTRUSTED_TAIL + longest));
    return true;
}

void literal_set_finder::engine::scan_all(const unsigned char* buffer, std::int64_t from,
                                          std::int64_t end) {
    scanned = true;
    scan_from = from;
    for (auto& st : slots) st = slot_state{st.length, from};
    full_slots = 0;
    const std::int64_t span = end - from + 1;
    // Occurrences that end at or after this offset of the span come from the
    // copy of its tail (see UNTRUSTED_TAIL).
    const std::int64_t tail_from = std::max<std::int64_t>(0, span - UNTRUSTED_TAIL);
    struct scan_state {
        engine* e;
        std::int64_t copied_from;  // offset in the span of the scanned bytes' first
        std::int64_t keep_from;    // occurrences ending before this offset are not kept
        std::int64_t keep_to;      // nor those ending at or after this one
    };
    const auto keep = [](unsigned int slot, unsigned long long, unsigned long long to,
                         unsigned int, void* context) -> int {
        auto& k = *static_cast<scan_state*>(context);
        engine& e = *k.e;
        const std::int64_t ends_at = k.copied_from + static_cast<std::int64_t>(to) - 1;
        if (ends_at < k.keep_from || ends_at >= k.keep_to) return 0;
        slot_state& st = e.slots[slot];
        if (st.kept == KEPT_PER_PATTERN) return 0;
        e.starts[slot * KEPT_PER_PATTERN + st.kept] = static_cast<std::uint32_t>(ends_at + 1 - st.length);
        if (++st.kept == KEPT_PER_PATTERN) ++e.full_slots;
        // Once every slot is full the rest of the scan could keep nothing.
        return e.full_slots == e.db->served_count ? 1 : 0;
    };
    scan_state whole{this, 0, 0, tail_from};
    hs_scan(db->all.get(), reinterpret_cast<const char*>(buffer + from), static_cast<unsigned>(span), 0,
            scratch.get(), keep, &whole);
    if (full_slots == db->served_count) return;
    // The tail again, from far enough back for its longest occurrence, in
    // a copy followed by newlines, which no pattern holds.
    const std::int64_t copied_from = std::max<std::int64_t>(0, tail_from - (longest - 1));
    const std::int64_t copied = span - copied_from;
    std::memcpy(tail_copy.data(), buffer + from + copied_from, static_cast<std::size_t>(copied));
    std::memset(tail_copy.data() + copied, '\n', static_cast<std::size_t>(UNTRUSTED_TAIL));
    scan_state tail{this, copied_from, tail_from, span};
    hs_scan(db->all.get(), tail_copy.data(), static_cast<unsigned>(copied + UNTRUSTED_TAIL), 0, scratch.get(),
            keep, &tail);
}

// Keeps, in place of what the slot kept, its occurrences from `from` on, as
// many as fit.
void literal_set_finder::engine::refill(std::size_t slot, const bm_pattern& pattern,
                                        const unsigned char* buffer, std::int64_t from,
                                        std::int64_t end) {
    slot_state& st = slots[slot];
    std::uint32_t* first = starts.get() + slot * KEPT_PER_PATTERN;
    st.kept_from = from;
    st.kept = st.cursor = 0;
    std::int64_t at = from - 1;
    while (st.kept < KEPT_PER_PATTERN && (at = first_occurrence(pattern, buffer, at + 1, end)) >= 0)
        first[st.kept++] = static_cast<std::uint32_t>(at - scan_from);
}

// The first kept start at or past from (>= kept_from), or -1.
std::int64_t literal_set_finder::engine::first_kept(std::size_t slot, std::int64_t from) {
    slot_state& st = slots[slot];
    const std::uint32_t* first = starts.get() + slot * KEPT_PER_PATTERN;
    const auto offset = static_cast<std::uint32_t>(from - scan_from);
    std::uint32_t at = st.cursor;
    if (at > 0 && first[at - 1] >= offset) at = 0;
    while (at < st.kept && first[at] < offset) ++at;
    st.cursor = at;
    return at < st.kept ? scan_from + first[at] : -1;
}

std::int64_t literal_set_finder::engine::next_occurrence(std::size_t slot,
                                                        const bm_pattern& pattern,
                                                        const unsigned char* buffer,
                                                        std::int64_t from, std::int64_t end) {
    slot_state& st = slots[slot];
    if (from < st.kept_from) {
        // Occurrences that start before the kept ones are not known.
        const std::int64_t s =
            first_occurrence(pattern, buffer, from, std::min(end, st.kept_from + st.length - 2));
        if (s >= 0) return s;
        from = st.kept_from;
    }
    const std::int64_t s = first_kept(slot, from);
    if (s >= 0 || st.kept < KEPT_PER_PATTERN) return s;
    const std::int64_t last_kept = scan_from + starts[(slot + 1) * KEPT_PER_PATTERN - 1];
    refill(slot, pattern, buffer, std::max(from, last_kept + 1), end);
    return first_kept(slot, from);
}

literal_set_finder::literal_set_finder() = default;
literal_set_finder::~literal_set_finder() = default;
literal_set_finder::literal_set_finder(literal_set_finder&&) noexcept = default;
literal_set_finder& literal_set_finder::operator=(literal_set_finder&&) noexcept = default;

bool literal_set_finder::prepare(const std::vector<bm_pattern>& patterns) {
    own_ = literal_set_database::compile(patterns);
    return own_ && use(*own_);
}

bool literal_set_finder::use(const literal_set_database& database) {
    engine_ = std::make_unique<engine>();
    if (!engine_->build(database.compiled())) {
        engine_.reset();
        return false;
    }
    unasked_.clear();
    for (const auto& st : engine_->slots) {
        const bool empty = st.length == 0;
        unasked_.push_back({empty ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max(),
                            -1});
    }
    last_ = unasked_;
    return true;
}

void literal_set_finder::restart() {
    engine_->scanned = false;
    std::copy(unasked_.begin(), unasked_.end(), last_.begin());
}

std::int64_t literal_set_finder::find_answer(const bm_pattern& pattern, std::size_t slot,
                                             const unsigned char* buffer, std::int64_t from,
                                             std::int64_t last_start) {
    engine& e = *engine_;
    const std::int64_t end = last_start + e.slots[slot].length - 1;
    if (!e.scanned) e.scan_all(buffer, from, end);
    last_[slot] = {from, e.next_occurrence(slot, pattern, buffer, from, end)};
    return last_[slot].answer;
}

}  // namespace zorafind
