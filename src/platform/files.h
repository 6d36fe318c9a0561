#pragma once
// File services: expanding a file specification, opening and reading files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorafind::platform {

// Which file a name leads to: its device and inode.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const file_identity&) const = default;
};

struct found_file {
    std::string path;  // directory part of spec + name
    std::string name;  // the name alone, without directory
};

// What an open file says of itself.
struct open_file_facts {
    file_identity identity;
    std::int64_t size = 0;  // bytes
};

// The files one specification names: their directory once and, for each
// file, its name alone, the names side by side in one block, so that memory
// grows with the names only. A file is handed out whole, path included, as
// it is asked for.
class found_files {
public:
    class iterator {
    public:
        iterator(const found_files& files, std::size_t at) : files_(&files), at_(at) {}
        found_file operator*() const { return (*files_)[at_]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const iterator&) const = default;

    private:
        const found_files* files_;
        std::size_t at_;
    };

    explicit found_files(std::string directory, int directory_error = 0);

    // Adds a file at the end: its name alone, or, for a file in a directory
    // below, its path from there, of which the last part is the name;
    // listed is its place in the order the files were found (by default,
    // the order added).
    void add(std::string_view name);
    void add(std::string_view name, std::size_t listed);
    // Puts the files in byte order of their names.
    void sort_by_name();
    void set_directory_error(int err) { directory_error_ = err; }

    bool empty() const { return names_.empty(); }
    std::size_t size() const { return names_.size(); }
    found_file operator[](std::size_t at) const;
    // The name of the file at at as it was added.
    std::string_view added_name(std::size_t at) const { return name_at(names_[at]); }
    // The place of the file at at in the order the files were found.
    std::size_t listed_at(std::size_t at) const { return names_[at].listed; }
    iterator begin() const { return {*this, 0}; }
    iterator end() const { return {*this, names_.size()}; }

    // The errno of a failure to read a directory that is there (the files
    // found before it are kept), or 0.
    int directory_error() const { return directory_error_; }
    // The directory as the file specification names it, for messages: "." when
    // it names none, and without its last "/" unless that is all of it.
    std::string directory_name() const;

private:
    struct name_place {
        std::size_t start;  // in text_
        std::size_t length;
        std::size_t listed;
    };
    std::string_view name_at(const name_place& place) const { return {text_.data() + place.start, place.length}; }

    std::string directory_;  // as in the file specification, with its last "/"
    std::string text_;       // the names, one after another
    std::vector<name_place> names_;
    int directory_error_;
};

// What a directory listing's type of an entry tells of it: a regular file,
// something else, or nothing sure (a symbolic link, whose target may be
// either, or a file system that does not tell), so that the file must be
// asked.
enum class listed_kind { regular, not_regular, ask_the_file };
listed_kind listed_kind_of(unsigned char listed_type);

// Told of each file as the directory's listing gives it, before the files
// are put in order: the first call is the file found first. The file is
// found_file_in(directory, listed_name).
using found_listener = std::function<void(std::string_view directory, std::string_view listed_name)>;

// The file that found_files holds as listed_name (see found_files::add) in
// directory.
found_file found_file_in(std::string_view directory, std::string_view listed_name);

// What the listing of a directory held, kept so that a further
// specification of the same directory is matched against it instead of
// reading the directory again: the names that may be regular files, in the
// order listed, and whether the listing left that to ask the file.
struct directory_listing {
    file_identity identity;
    found_files entries{""};
    std::vector<bool> ask_the_file;
};

// The regular files (or links to them) that spec names, in byte order of
// their names, and the names there that cannot be followed (a loop of
// links), which fail to open with the reason. The directory part is taken literally; the last component may
// hold the wildcards * and ?, which do not match a leading dot; every other
// character, [ ] and \ among them, stands for itself. Without wildcards,
// spec names at most that one file. on_found, when given, hears of each file
// as it is found. read_before, when given, holds the listings of the
// directories kept so far: a directory among them is not read again; one
// that is read is added to them when keep is set.
found_files expand_file_spec(const std::string& spec, const found_listener& on_found = {},
                             std::vector<directory_listing>* read_before = nullptr, bool keep = false);

// Whether spec names at most one file by itself, with no wildcard in its
// last component: expanding it reads no directory, only asks that file.
bool names_one_file(std::string_view spec);

// What a name that is not a regular file leads to, as far as a message for
// a specification that found no file tells it.
enum class name_kind { other, directory, fifo, device };
name_kind kind_of_name(const std::string& path);

// Whether name matches pattern, in which * stands for any bytes and ? for
// one byte, neither of them for a leading dot; other bytes for themselves.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The error of open_for_reading for a file that is no longer a regular file
// (a FIFO, a device): error_text gives "not a regular file".
constexpr int NOT_REGULAR_FILE = -1;

// Opens path for reading, without waiting on it: a FIFO or device put where
// a regular file was found is not read. Returns a descriptor of a regular
// file (non-blocking, which reads a regular file as blocking mode does),
// with facts set to what it says of itself, or -1 with err set to errno or
// NOT_REGULAR_FILE.
int open_for_reading(const std::string& path, int& err, open_file_facts& facts);

// Reads up to max bytes, retrying on interruption. Returns the count (0 at
// the end of the file), or -1 with err set to errno.
std::int64_t read_some(int fd, unsigned char* dst, std::size_t max, int& err);

// Whether a read of fd would wait now: nothing has come to read, and
// neither the end nor an error. A descriptor that cannot be asked is taken
// to wait.
bool read_would_wait(int fd);

// Moves the file's position back to its first byte; false with err set to
// errno when it cannot (a pipe, a terminal).
bool seek_to_start(int fd, int& err);

void close_file(int fd);

// The identity of the file open as fd; false when it cannot be told.
bool identity_of(int fd, file_identity& identity);

// The system's text for an errno value, or for NOT_REGULAR_FILE.
std::string error_text(int err);

}  // namespace zorafind::platform
