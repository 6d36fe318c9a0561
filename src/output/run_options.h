#pragma once
// What the command line asked for: set while the options are parsed, then
// only read (through a const reference) for the rest of the run.

namespace zorafind {

struct run_options {
    bool ignore_case = true;     // letters compared folded to upper case
    bool count_only = false;     // count matches instead of printing lines
    bool list_only = false;      // print only the names of files that match
    bool show_offset = false;    // prefix each line with its match's offset
    bool status_only = false;    // stop at the first match, print only that
    bool hide_names = false;     // no header per file
    bool console_output = true;  // headers and names on the console, else standard output
};

}  // namespace zorafind
