#pragma once
// The system's file services as a file_system.

#include <atomic>
#include <cstdint>
#include <vector>

#include "run/file_system.h"

namespace zorafind {

class system_files : public file_system {
public:
    // Takes standard output's file once: comparing identities then costs no
    // call per file. The files mapped at once take at most mapping_budget
    // bytes of address space (-1: no limit); a file that does not fit is
    // read.
    explicit system_files(std::int64_t mapping_budget = -1);

    platform::found_files expand(const std::string& spec, const platform::found_listener& on_found,
                                 bool more_to_come) override;
    std::unique_ptr<byte_source> open(const platform::found_file& file, int& err,
                                      platform::file_identity& identity) override;
    platform::name_kind kind_of(const std::string& spec) const override;
    bool is_standard_output(const platform::file_identity& identity) const override;
    std::unique_ptr<byte_source> open_standard_input() override;

    // What is left of the mapping budget; the files open on any thread
    // take and give back.
    class mapping_room {
    public:
        explicit mapping_room(std::int64_t bytes) : limited_(bytes >= 0), left_(bytes) {}
        bool take(std::int64_t bytes);
        void give_back(std::int64_t bytes);

    private:
        const bool limited_;
        std::atomic<std::int64_t> left_;
    };

private:
    mapping_room mapping_room_;
    // Each directory is read once: further specifications of it are
    // matched against what its listing held, kept while more may come.
    std::vector<platform::directory_listing> read_before_;
    bool output_known_ = false;
    platform::file_identity output_;
};

}  // namespace zorafind
