#pragma once
// An output device in memory: what reaches each stream, and one log of
// everything in the order it happened, with the keys a user types.

#include <optional>
#include <string>
#include <string_view>

#include "output/output_port.h"

namespace zorafind {

// The log holds standard output's bytes as they are; console text as
// "[c:TEXT]", standard error as "[e:TEXT]", the pager's prompt as
// "[p:TEXT]", a key typed ahead and read as "[ahead]", a key waited for as
// "[key]", and the erasure of the cursor's line as "[erase]" (of it and
// the N - 1 above as "[erase N]").
class fake_device : public output_device {
public:
    std::string out, err, console, log;
    bool present = true;  // a console and keyboard
    int typed_ahead = 0;  // keys waiting before anything asks for one
    // A new size of the terminal, reported by the next size_changed.
    std::optional<terminal_size> resized;
    // The terminal takes this size while the next key is waited for.
    std::optional<terminal_size> resize_at_key;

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
            return ' ';
        }
        log += "[key]";
        if (resize_at_key) {
            resized = resize_at_key;
            resize_at_key.reset();
        }
        return ' ';
    }
    void prompt_text(std::string_view text) override { log.append("[p:").append(text).append("]"); }
    void erase_rows(int rows) override {
        log += rows == 1 ? std::string("[erase]") : "[erase " + std::to_string(rows) + "]";
    }
    bool size_changed(terminal_size& size) override {
        if (!resized) return false;
        size = *resized;
        resized.reset();
        return true;
    }
};

}  // namespace zorafind
