#include "run/system_files.h"

#include "platform/process.h"
#include "platform/streams.h"
#include "scan/file_source.h"

namespace zorafind {
namespace {

// An open file's bytes; the descriptor is closed with it.
class open_file : public file_source {
public:
    open_file(int fd, std::int64_t size) : file_source(fd, size), fd_(fd) {}
    ~open_file() override { platform::close_file(fd_); }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;

private:
    int fd_;
};

}  // namespace

system_files::system_files() { output_known_ = platform::identity_of(platform::STDOUT_FD, output_); }

platform::found_files system_files::expand(const std::string& spec, const platform::found_listener& on_found,
                                           bool more_to_come) {
    return platform::expand_file_spec(spec, on_found, &read_before_, more_to_come);
}

std::unique_ptr<byte_source> system_files::open(const platform::found_file& file, int& err,
                                                platform::file_identity& identity) {
    platform::open_file_facts facts;
    const int fd = platform::open_for_reading(file.path, err, facts);
    if (fd < 0) return nullptr;
    identity = facts.identity;
    return std::make_unique<open_file>(fd, facts.size);
}

platform::name_kind system_files::kind_of(const std::string& spec) const { return platform::kind_of_name(spec); }

bool system_files::is_standard_output(const platform::file_identity& identity) const {
    return output_known_ && identity == output_;
}

std::unique_ptr<byte_source> system_files::open_standard_input() {
    // Only a regular file can be both; a terminal on both is the user's.
    platform::file_identity input;
    if (platform::kind_of(platform::STDIN_FD) == platform::stream_kind::regular_file &&
        platform::identity_of(platform::STDIN_FD, input) && output_known_ && input == output_)
        return nullptr;
    return std::make_unique<file_source>(platform::STDIN_FD);
}

}  // namespace zorafind
