#pragma once
// The files a run searches: expanding a specification, opening a found file
// and reading it. The system's own is system_files; tests put files in
// memory.

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "scan/byte_source.h"

namespace zorafind {

class file_system {
public:
    virtual ~file_system() = default;
    // The files spec names, in the order they are searched: regular files
    // only, each with its path and its name alone; and the failure to read
    // their directory, if any. on_found, when given, hears of every one of
    // them as it is found, and found_files::listed_at tells which call
    // that was. more_to_come: further specifications follow, which may
    // name the same directory. A specification that names one file
    // (platform::names_one_file) may be expanded on any thread, while other
    // threads expand others.
    virtual platform::found_files expand(const std::string& spec, const platform::found_listener& on_found,
                                         bool more_to_come) = 0;
    // The bytes of a found file, closed when the source goes, with identity
    // set to the open file's; or null, with err set to the errno of the
    // failure. Files may be opened and read on several threads at once.
    virtual std::unique_ptr<byte_source> open(const platform::found_file& file, int& err,
                                              platform::file_identity& identity) = 0;
    // What spec leads to when it names something other than a regular file.
    virtual platform::name_kind kind_of(const std::string& spec) const = 0;
    // Whether the file of identity is the one that standard output writes to.
    virtual bool is_standard_output(const platform::file_identity& identity) const = 0;
    // The bytes of standard input, live (byte_source::live) unless it is a
    // regular file, and left open; or null when standard input is the file
    // standard output writes to.
    virtual std::unique_ptr<byte_source> open_standard_input() = 0;
};

}  // namespace zorafind
