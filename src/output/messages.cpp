/*
 * Builds the complete text of each message as a string and leaves the writing to the caller. Names
 * and typed bytes pass through one helper, which decides whether their control bytes are made
 * visible.
 */
#include "output/messages.h"

#include "output/visible_text.h"

namespace zorafind {

std::string message_formatter::shown(std::string_view name) const {
    return stderr_is_terminal_ ? visible_name(name) : std::string(name);
}

std::string message_formatter::name_and_reason(std::string_view what, std::string_view name,
                                               std::string_view reason) const {
    std::string text = "Zorafind: ";
    text.append(what).append(" ").append(shown(name)).append(": ").append(reason).append("\n");
    return text;
}

std::string message_formatter::no_files_matching(std::string_view spec) const {
    return "No files matching " + shown(spec) + "\n";
}

std::string message_formatter::invalid_option(char option) const {
    // The one-byte view points at the parameter, which lives until shown has returned a string of
    // its own. On a terminal the byte 0x01 gives "-^A".
    return "Zorafind: invalid option: -" + shown(std::string_view(&option, 1)) + "\n";
}

std::string message_formatter::not_a_file(std::string_view spec, std::string_view what) const {
    std::string text = "Zorafind: ";
    text.append(shown(spec)).append(" is ").append(what);
    text.append("; quote a wildcard ('*') to let Zorafind expand it to the files alone\n");
    return text;
}

}  // namespace zorafind
