#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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

// Whether name, in the directory open as dir_fd (or AT_FDCWD), is a file to
// search: one that leads to a regular file, or one that cannot be followed
// (a loop of links, a directory on the way that may not be searched), whose
// opening then tells why. A name that leads nowhere (a dangling link) or to
// something else is none.
bool is_file_to_search(int dir_fd, const char* name) {
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) == 0) return S_ISREG(st.st_mode);
    return errno != ENOENT && errno != ENOTDIR;
}

bool has_wildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// The files found in a directory, as they are found: added in turn, told to
// the listener, put in order at the end.
class found_in_directory {
public:
    found_in_directory(const std::string& directory, std::string_view pattern, const found_listener& on_found)
        : files_(directory), directory_(directory), pattern_(pattern), on_found_(on_found) {}

    bool matches(std::string_view name) const { return wildcard_match(pattern_, name); }
    void add(std::string_view name) {
        files_.add(name);
        if (on_found_) on_found_(directory_, name);
    }
    found_files done(int directory_error) {
        files_.set_directory_error(directory_error);
        files_.sort_by_name();
        return std::move(files_);
    }

private:
    found_files files_;
    const std::string& directory_;
    const std::string_view pattern_;
    const found_listener& on_found_;
};

const char* directory_to_open(const std::string& directory) { return directory.empty() ? "." : directory.c_str(); }

// The regular files in directory whose names match pattern, read from the
// directory; keep, when given, is set to what its listing held.
found_files expand_in_directory(const std::string& directory, std::string_view pattern,
                                const found_listener& on_found, directory_listing* keep) {
    found_in_directory found(directory, pattern, on_found);
    DIR* dir = opendir(directory_to_open(directory));
    // A directory that is not there holds no files, as a name without
    // wildcards that is not there names none: nothing to tell beyond that.
    if (!dir) return found.done(errno == ENOENT || errno == ENOTDIR ? 0 : errno);
    struct stat st {};
    if (keep && fstat(dirfd(dir), &st) == 0) keep->identity = identity_in(st);
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        const listed_kind kind = listed_kind_of(entry->d_type);
        if (kind == listed_kind::not_regular) continue;
        if (keep) {
            keep->entries.add(entry->d_name);
            keep->ask_the_file.push_back(kind == listed_kind::ask_the_file);
        }
        // The file is asked only when the listing does not tell: its
        // identity and size come from the file when it is opened.
        if (found.matches(entry->d_name) &&
            (kind == listed_kind::regular || is_file_to_search(dirfd(dir), entry->d_name)))
            found.add(entry->d_name);
    }
    closedir(dir);
    if (keep) keep->entries.set_directory_error(err);
    return found.done(err);
}

// As expand_in_directory, from what the directory's listing held.
found_files expand_from_listing(const directory_listing& listing, const std::string& directory,
                                std::string_view pattern, const found_listener& on_found) {
    found_in_directory found(directory, pattern, on_found);
    for (std::size_t at = 0; at < listing.entries.size(); ++at) {
        const std::string_view name = listing.entries.added_name(at);
        if (found.matches(name) &&
            (!listing.ask_the_file[at] || is_file_to_search(AT_FDCWD, (directory + std::string(name)).c_str())))
            found.add(name);
    }
    return found.done(listing.entries.directory_error());
}

// The listing of directory among those read before, if it is there.
const directory_listing* listing_of(const std::string& directory, const std::vector<directory_listing>& read_before) {
    struct stat st {};
    if (read_before.empty() || stat(directory_to_open(directory), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    for (const directory_listing& listing : read_before)
        if (listing.identity == identity_in(st)) return &listing;
    return nullptr;
}

}  // namespace

found_files::found_files(std::string directory, int directory_error)
    : directory_(std::move(directory)), directory_error_(directory_error) {}

void found_files::add(std::string_view name) { add(name, names_.size()); }

void found_files::add(std::string_view name, std::size_t listed) {
    names_.push_back({text_.size(), name.size(), listed});
    text_.append(name);
}

void found_files::sort_by_name() {
    std::sort(names_.begin(), names_.end(),
              [this](const name_place& a, const name_place& b) { return name_at(a) < name_at(b); });
}

found_file found_file_in(std::string_view directory, std::string_view listed_name) {
    const std::size_t slash = listed_name.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? listed_name : listed_name.substr(slash + 1);
    std::string path;
    path.reserve(directory.size() + listed_name.size());
    path.append(directory).append(listed_name);
    return {std::move(path), std::string(name)};
}

found_file found_files::operator[](std::size_t at) const { return found_file_in(directory_, name_at(names_[at])); }

std::string found_files::directory_name() const {
    if (directory_.empty()) return ".";
    if (directory_.size() == 1) return directory_;
    return directory_.substr(0, directory_.size() - 1);
}

listed_kind listed_kind_of(unsigned char listed_type) {
    switch (listed_type) {
    case DT_REG: return listed_kind::regular;
    case DT_LNK:
    case DT_UNKNOWN: return listed_kind::ask_the_file;
    default: return listed_kind::not_regular;
    }
}

found_files expand_file_spec(const std::string& spec, const found_listener& on_found,
                             std::vector<directory_listing>* read_before, bool keep) {
    const auto slash = spec.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : spec.substr(0, slash + 1);
    const std::string_view name = std::string_view(spec).substr(directory.size());
    if (has_wildcards(name)) {
        if (read_before)
            if (const directory_listing* listing = listing_of(directory, *read_before))
                return expand_from_listing(*listing, directory, name, on_found);
        if (!read_before || !keep) return expand_in_directory(directory, name, on_found, nullptr);
        directory_listing read;
        found_files files = expand_in_directory(directory, name, on_found, &read);
        if (read.identity != file_identity{}) read_before->push_back(std::move(read));
        return files;
    }
    found_files files(directory);
    if (!name.empty() && is_file_to_search(AT_FDCWD, spec.c_str())) {
        files.add(name);
        if (on_found) on_found(directory, name);
    }
    return files;
}

bool names_one_file(std::string_view spec) {
    const auto slash = spec.rfind('/');
    return !has_wildcards(slash == std::string_view::npos ? spec : spec.substr(slash + 1));
}

name_kind kind_of_name(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return name_kind::other;
    if (S_ISDIR(st.st_mode)) return name_kind::directory;
    if (S_ISFIFO(st.st_mode)) return name_kind::fifo;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return name_kind::device;
    return name_kind::other;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) return false;
    // The common forms, * alone and * before a plain ending, need no going
    // back.
    if (!pattern.empty() && pattern.front() == '*' && !has_wildcards(pattern.substr(1)))
        return name.ends_with(pattern.substr(1));
    // On a mismatch, the last * takes one more byte and matching goes on
    // after it; an earlier * never needs to take more.
    constexpr std::size_t NONE = std::string_view::npos;
    std::size_t p = 0, n = 0, star = NONE, star_took_up_to = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_took_up_to = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != NONE) {
            p = star + 1;
            n = ++star_took_up_to;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

int open_for_reading(const std::string& path, int& err, open_file_facts& facts) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer. A regular
    // file reads the same with it, so it stays set: clearing it would cost
    // every file one more call.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = NOT_REGULAR_FILE;
    } else {
        err = 0;
        facts = {identity_in(st), static_cast<std::int64_t>(st.st_size)};
        return fd;
    }
    close(fd);
    return -1;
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

bool read_would_wait(int fd) {
    pollfd asked{fd, POLLIN, 0};
    int n;
    do n = poll(&asked, 1, 0);
    while (n < 0 && errno == EINTR);
    return n <= 0 || (asked.revents & POLLNVAL) != 0;
}

bool seek_to_start(int fd, int& err) {
    if (lseek(fd, 0, SEEK_SET) == 0) return true;
    err = errno;
    return false;
}

void close_file(int fd) { close(fd); }

bool identity_of(int fd, file_identity& identity) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    identity = identity_in(st);
    return true;
}

std::string error_text(int err) {
    if (err == NOT_REGULAR_FILE) return "not a regular file";
    return std::strerror(err);
}

}  // namespace zorafind::platform
