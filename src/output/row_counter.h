#pragma once
// How far text written at a terminal's cursor moves it down: the rows the
// text takes on the screen at the terminal's width, so that the pager can
// tell what is still in sight.

#include <cstdint>
#include <string_view>

namespace zorafind {

// How the cursor moved down.
struct rows_moved {
    std::int64_t line_feeds = 0;
    std::int64_t wraps = 0;  // at the right edge
    std::int64_t total() const { return line_feeds + wraps; }
    rows_moved& operator+=(const rows_moved& more) {
        line_feeds += more.line_feeds;
        wraps += more.wraps;
        return *this;
    }
    bool operator==(const rows_moved&) const = default;
};

class row_counter {
public:
    // A cursor at column 1 of a terminal columns (>= 1) wide; utf8: the
    // terminal shows UTF-8 characters.
    row_counter(int columns, bool utf8);

    // Follows the cursor through text as the terminal writes it and returns
    // the rows it moved down: one per line feed and one per wrap at the
    // right edge. The wrap comes with the character after the last column,
    // as terminals with deferred wrap do. A tab moves to the next multiple of
    // 8 but no further than the last column; a carriage return to column 1;
    // in UTF-8 a character takes its display width (a wide one that does not
    // fit wraps whole, one that is not printable or not well formed takes 1
    // a byte); any other byte takes one column. The text is expected to hold
    // no controls but tab, carriage return and line feed (the visible form
    // of the output). A character may be split between calls.
    rows_moved write(std::string_view text);

    // Whether the cursor is at column 1 and no wrap is pending.
    bool at_row_start() const { return column_ == 0 && pending_bytes_ == 0; }

    // The terminal is columns (>= 1) wide from now on.
    void set_columns(int columns);

private:
    // Each returns the wraps it made.
    int put(int width);
    int put_utf8(unsigned char byte);
    int put_broken_sequence();

    int columns_;
    bool utf8_;
    int column_ = 0;  // columns used in the cursor's row; columns_ when a wrap is pending
    // A UTF-8 character begun but not ended.
    char32_t code_ = 0;
    int pending_bytes_ = 0;   // continuation bytes still expected
    int sequence_bytes_ = 0;  // bytes of it seen so far
};

}  // namespace zorafind
