#pragma once
// Files in memory for the driver: what each specification names, and how
// each file behaves when it is opened and read.

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run/file_system.h"
#include "scan/scan_fakes.h"

namespace zorafind {

struct fake_file {
    std::string path;
    std::string data;
    int open_errno = 0;          // opening fails with it when not 0
    int read_errno = 0;          // reading past the data fails with it when not 0
    bool is_standard_output = false;
    bool open_runs_out_of_memory = false;  // opening throws std::bad_alloc
};

class fake_files : public file_system {
public:
    // The files spec names, in this order; a specification not given names none.
    std::map<std::string, std::vector<fake_file>> specs;
    std::map<std::string, int> directory_errors;  // of the specifications that have one
    std::map<std::string, platform::name_kind> kinds;  // of the specifications that are not files
    std::vector<std::string> opened;  // paths, in the order opened
    std::string standard_input;       // served once, in pieces of PIPE_PIECE bytes, as a pipe does
    bool standard_input_is_output = false;
    static constexpr std::size_t PIPE_PIECE = 7;
    // The identity that the files marked is_standard_output open with.
    static constexpr platform::file_identity STANDARD_OUTPUT{1, 1};

    // The listing finds the files in an order of its own, not the order in
    // which they are searched, and gives the other threads time between
    // two files.
    platform::found_files expand(const std::string& spec, const platform::found_listener& on_found,
                                 bool) override {
        // Not specs[spec]: that would add to the map while other threads
        // look files up in it.
        const auto error = directory_errors.find(spec);
        platform::found_files found("", error == directory_errors.end() ? 0 : error->second);
        const auto named = specs.find(spec);
        if (named == specs.end()) return found;
        const std::vector<fake_file>& files = named->second;
        const std::vector<std::size_t> listing = listing_order(files.size());
        std::vector<std::size_t> listed_at(files.size());
        for (std::size_t k = 0; k < listing.size(); ++k) {
            listed_at[listing[k]] = k;
            if (on_found) on_found("", files[listing[k]].path);
            std::this_thread::yield();
        }
        for (std::size_t at = 0; at < files.size(); ++at) found.add(files[at].path, listed_at[at]);
        return found;
    }

    std::unique_ptr<byte_source> open(const platform::found_file& file, int& err,
                                      platform::file_identity& identity) override {
        {
            // Files are opened on several threads at once.
            static std::mutex opening;
            const std::lock_guard lock(opening);
            opened.push_back(file.path);
        }
        const fake_file& f = find(file.path);
        if (f.open_runs_out_of_memory) throw std::bad_alloc();
        err = f.open_errno;
        if (err != 0) return nullptr;
        identity = f.is_standard_output ? STANDARD_OUTPUT : platform::file_identity{};
        return std::make_unique<memory_source>(f.data, SIZE_MAX, f.read_errno);
    }

    platform::name_kind kind_of(const std::string& spec) const override {
        const auto kind = kinds.find(spec);
        return kind == kinds.end() ? platform::name_kind::other : kind->second;
    }

    bool is_standard_output(const platform::file_identity& identity) const override {
        return identity == STANDARD_OUTPUT;
    }

    std::unique_ptr<byte_source> open_standard_input() override {
        opened.push_back("-");
        if (standard_input_is_output) return nullptr;
        return std::make_unique<memory_source>(std::exchange(standard_input, std::string()), PIPE_PIECE);
    }

private:
    // Every third file from the end, then the others from the start.
    static std::vector<std::size_t> listing_order(std::size_t count) {
        std::vector<std::size_t> order;
        for (std::size_t at = count; at-- > 0;)
            if (at % 3 == 0) order.push_back(at);
        for (std::size_t at = 0; at < count; ++at)
            if (at % 3 != 0) order.push_back(at);
        return order;
    }

    const fake_file& find(const std::string& path) const {
        for (const auto& [spec, files] : specs)
            for (const fake_file& f : files)
                if (f.path == path) return f;
        static const fake_file none;
        return none;
    }
};

}  // namespace zorafind
