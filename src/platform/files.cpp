#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace zorafind::platform {
namespace {

file_identity identity_in(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Whether path leads to a regular file; if so, notes its identity and size.
bool is_regular_file(const std::string& path, found_file& file) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    file.identity = identity_in(st);
    file.size = static_cast<std::int64_t>(st.st_size);
    return true;
}

bool has_wildcards(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

std::vector<found_file> expand_file_spec(const std::string& spec) {
    const auto slash = spec.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : spec.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? spec : spec.substr(slash + 1);
    std::vector<found_file> found;
    if (name.empty()) return found;
    if (!has_wildcards(name)) {
        found_file file{spec, name, {}, 0};
        if (is_regular_file(spec, file)) found.push_back(std::move(file));
        return found;
    }
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (fnmatch(name.c_str(), candidate.c_str(), FNM_PERIOD) != 0) continue;
        const std::string path = directory + candidate;
        found_file file{path, candidate, {}, 0};
        if (is_regular_file(path, file)) found.push_back(std::move(file));
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const found_file& a, const found_file& b) { return a.name < b.name; });
    return found;
}

int open_for_reading(const std::string& path, int& err) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    err = fd < 0 ? errno : 0;
    return fd;
}

std::int64_t read_some(int fd, unsigned char* dst, std::size_t max, int& err) {
    assert(fd >= 0 && (dst || max == 0));
    for (;;) {
        const ssize_t n = read(fd, dst, max);
        if (n >= 0) {
            err = 0;
            return n;
        }
        if (errno != EINTR) {
            err = errno;
            return -1;
        }
    }
}

void close_file(int fd) { close(fd); }

bool identity_of(int fd, file_identity& identity) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    identity = identity_in(st);
    return true;
}

std::string error_text(int err) { return std::strerror(err); }

}  // namespace zorafind::platform
