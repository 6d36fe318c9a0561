#pragma once
// An output device in memory: what reaches each stream, and one log of
// everything in the order it happened, with the keys a user types.

#include <string>
#include <string_view>

#include "output/output_port.h"

namespace zorafind {

// The log holds standard output's bytes as they are; console text as
// "[c:TEXT]", standard error as "[e:TEXT]", a key typed ahead and read as
// "[ahead]", a key waited for as "[key]", and the erasure of the cursor's
// line from column 1 as "[erase]".
class fake_device : public output_device {
public:
    std::string out, err, console, log;
    bool present = true;  // a console and keyboard
    int typed_ahead = 0;  // keys waiting before anything asks for one
    int row = 7;          // the console's cursor row

    void stdout_bytes(std::string_view bytes) override {
        out += bytes;
        log += bytes;
    }
    void stdout_flush() override {}
    void stderr_text(std::string_view text) override {
        err += text;
        log.append("[e:").append(text).append("]");
    }
    void console_text(std::string_view text) override {
        console += text;
        log.append("[c:").append(text).append("]");
    }
    bool console_present() override { return present; }
    bool key_waiting() override { return present && typed_ahead > 0; }
    int read_key(void (*)()) override {
        if (typed_ahead > 0) {
            --typed_ahead;
            log += "[ahead]";
        } else {
            log += "[key]";
        }
        return ' ';
    }
    int cursor_row() override { return row; }
    void cursor_to(int column, int at_row) override { erase_column = column, erase_row = at_row; }
    void clear_line_end() override {
        if (erase_column == 1 && erase_row == row) log += "[erase]";
        else log += "[clear elsewhere]";
    }

private:
    int erase_column = 0, erase_row = 0;
};

}  // namespace zorafind
