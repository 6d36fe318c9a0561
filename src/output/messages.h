#pragma once
// The messages that carry a name (of a file, a directory or a specification)
// or a byte the user typed, for standard error. The name is shown in caret notation when standard
// error is a terminal, so that a name cannot drive it; into a file or a
// pipe it goes as typed.

#include <string>
#include <string_view>

namespace zorafind {

class message_formatter {
public:
    explicit message_formatter(bool stderr_is_terminal) : stderr_is_terminal_(stderr_is_terminal) {}

    // "Zorafind: WHAT NAME: REASON" and a line end, for instance
    // ("cannot open", path, "No such file or directory").
    std::string name_and_reason(std::string_view what, std::string_view name,
                                std::string_view reason) const;
    // "No files matching SPEC" and a line end.
    std::string no_files_matching(std::string_view spec) const;
    // "Zorafind: invalid option: -C" and a line end; the byte C is shown as
    // names are.
    std::string invalid_option(char option) const;

    // After no_files_matching for a specification that names a directory, a
    // FIFO or a device (what, as "a directory"): a shell expanded a wildcard
    // to it, and quoting lets Zorafind expand it to the files alone.
    std::string not_a_file(std::string_view spec, std::string_view what) const;

private:
    std::string shown(std::string_view name) const;
    bool stderr_is_terminal_;
};

}  // namespace zorafind
