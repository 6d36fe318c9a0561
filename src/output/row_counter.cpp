/*
 * Simulates a terminal cursor to learn how many rows a text takes. Bytes go through write, in
 * UTF-8 mode by way of a small decoder that keeps an unfinished character between calls, and
 * printed widths end in put, which alone counts wraps. A full row is kept as a column equal to the
 * width until something follows it.
 */
#include "output/row_counter.h"

#include <algorithm>
#include <cassert>

#include "console/console.h"

namespace zorafind {
namespace {

constexpr int TAB_STOP = 8;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The continuation bytes a lead byte announces; -1 for a byte that cannot
// start a character.
int continuation_count(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
}

int lead_bits(unsigned char lead, int continuations) {
    static constexpr unsigned char MASKS[] = {0x7F, 0x1F, 0x0F, 0x07};
    return lead & MASKS[continuations];
}

}  // namespace

row_counter::row_counter(int columns, bool utf8) : columns_(columns), utf8_(utf8) { assert(columns >= 1); }

void row_counter::set_columns(int columns) {
    assert(columns >= 1);
    columns_ = columns;
    // Narrowing from 100 to 80 columns with 90 used leaves 80, a full row, so the next printed
    // character wraps.
    column_ = std::min(column_, columns_);
}

int row_counter::put(int width) {
    // Zero width leaves a pending wrap pending.
    if (width <= 0) return 0;
    int wraps = 0;
    // A character wider than the whole row is written where the row starts.
    if (column_ > 0 && column_ + width > columns_) {
        wraps = 1;
        column_ = 0;
    }
    column_ = std::min(column_ + width, columns_);
    return wraps;
}

int row_counter::put_broken_sequence() {
    const int bytes = sequence_bytes_;
    pending_bytes_ = sequence_bytes_ = 0;
    int wraps = 0;
    for (int i = 0; i < bytes; ++i) wraps += put(1);
    return wraps;
}

int row_counter::put_utf8(unsigned char byte) {
    int wraps = 0;
    if (pending_bytes_ > 0) {
        if (is_continuation(byte)) {
            // Each continuation adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            code_ = (code_ << 6) | (byte & 0x3F);
            ++sequence_bytes_;
            if (--pending_bytes_ > 0) return 0;
            sequence_bytes_ = 0;
            const int width = console_character_width(code_);
            return put(width < 0 ? 1 : width);
        }
        // The byte that broke the sequence is not part of it and is decoded afresh below.
        wraps = put_broken_sequence();
    }
    const int continuations = byte < 0x80 ? 0 : continuation_count(byte);
    if (continuations <= 0) return wraps + put(1);
    code_ = static_cast<char32_t>(lead_bits(byte, continuations));
    pending_bytes_ = continuations;
    sequence_bytes_ = 1;
    return wraps;
}

rows_moved row_counter::write(std::string_view text) {
    rows_moved rows;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n' || byte == '\r' || byte == '\t') {
            if (pending_bytes_ > 0) rows.wraps += put_broken_sequence();
            if (byte == '\n') ++rows.line_feeds;
            if (byte == '\t') {
                // At width 80, column 5 goes to 8 and 78 to 79; a full row stays full.
                if (column_ < columns_) column_ = std::min((column_ / TAB_STOP + 1) * TAB_STOP, columns_ - 1);
            } else {
                // Also drops a pending wrap, so 80 characters and a line feed at width 80 count
                // one row, not two.
                column_ = 0;
            }
        } else if (utf8_) {
            rows.wraps += put_utf8(byte);
        } else {
            rows.wraps += put(1);
        }
    }
    return rows;
}

}  // namespace zorafind
