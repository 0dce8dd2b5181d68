/*
 * Opens regular files, reads them in bounded pieces, and replaces files by way of a temporary one.
 * A replacement goes through begin, then writes, then finish or abandon, with file_replacement
 * carrying the descriptor, the temporary name and the first error from step to step. A failed
 * write need not be handled at once, because finish sees the stored error and cleans up.
 */
#include "text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string name_differing_in_case(const char* name) {
    std::vector<std::string> found;
    if (DIR* dir = opendir(".")) {
        while (const dirent* entry = readdir(dir)) {
            if (strcasecmp(entry->d_name, name) == 0) {
                found.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    if (found.empty()) {
        return {};
    }
    // The order of readdir is not fixed, so taking the smallest name makes the choice repeatable.
    return *std::min_element(found.begin(), found.end());
}

mode_t new_file_mode() {
    // The mask can be read here only by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::FILE* open_regular(const char* path, bool* not_regular) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO).
        if (errno == ENXIO && stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
            if (not_regular != nullptr) {
                *not_regular = true;
            }
            errno = EISDIR;
        }
        return nullptr;
    }
    // Checks the open descriptor rather than the path, so what is checked is what will be read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        if (not_regular != nullptr) {
            *not_regular = true;
        }
        errno = EISDIR;
        return nullptr;
    }
    // Non-blocking mode was needed only for the open; later reads should wait as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns fd and closes it with fclose; on failure fd is still ours to
    // close.
    std::FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

std::FILE* open_text_for_reading(const char* name) {
    if (std::FILE* file = open_regular(name)) {
        return file;
    }
    // Only a missing file leads to the search by case; one that exists but cannot be opened is not
    // swapped for another.
    if (errno != ENOENT) {
        return nullptr;
    }
    std::string other = name_differing_in_case(name);
    return other.empty() ? nullptr : open_regular(other.c_str());
}

bool read_bounded_line(std::FILE* file, std::string& piece, std::size_t max_chars) {
    std::string next;
    int c = 0;
    // The size is tested before a character is taken, so none is lost when the piece is full: with
    // a limit of 4, "abcdef" and LF come as "abcd", then "ef" and LF.
    while (next.size() < max_chars && (c = getc_unlocked(file)) != EOF) {
        if (c == '\r') {
            continue;
        }
        next += static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    if (next.empty()) {
        return false;
    }
    piece = std::move(next);
    return true;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as a failure, which keeps the loop from spinning.
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// The directory part of path, "." for none.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool begin_replacement(const char* path, file_replacement& file, std::string& why) {
    file = file_replacement{};
    file.path = path;
    const std::size_t slash = file.path.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // Staying in the same directory keeps the later rename within one file system. For
    // "saves/a.txt" the pattern is "saves/.a.txt.XXXXXX", and mkstemp fills in the X's in place.
    file.temporary = file.path.substr(0, name_at) + "." + file.path.substr(name_at) + ".XXXXXX";
    file.fd = mkstemp(file.temporary.data());
    if (file.fd < 0) {
        why = std::strerror(errno);
        file.temporary.clear(); // no file was made
        return false;
    }
    // mkstemp makes the file readable by its owner only, so it is given the mode an ordinary new
    // file would get.
    if (fchmod(file.fd, new_file_mode()) != 0) {
        why = std::strerror(errno);
        abandon_replacement(file);
        return false;
    }
    return true;
}

bool write_replacement(file_replacement& file, std::string_view bytes) {
    if (file.fd < 0 || file.error != 0) {
        return false;
    }
    if (!write_all(file.fd, bytes)) {
        file.error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool finish_replacement(file_replacement& file, std::string& why) {
    bool ok = file.fd >= 0 && file.error == 0;
    // The bytes must be on disk before the rename, or a crash could leave path naming an
    // incomplete file.
    if (ok && fsync(file.fd) != 0) {
        ok = false;
        file.error = errno;
    }
    // Closes even after an earlier failure, but records its own error only when nothing failed
    // before.
    if (file.fd >= 0 && close(file.fd) != 0 && ok) {
        ok = false;
        file.error = errno;
    }
    // Keeps abandon_replacement from closing the descriptor a second time.
    file.fd = -1;
    if (ok && rename(file.temporary.c_str(), file.path.c_str()) != 0) {
        ok = false;
        file.error = errno;
    }
    if (!ok) {
        why = std::strerror(file.error != 0 ? file.error : EIO);
        abandon_replacement(file);
        return false;
    }
    file.temporary.clear();
    // The rename itself reaches the disk with the directory.
    int dir = open(directory_of(file.path).c_str(), O_RDONLY | O_DIRECTORY);
    // The new file is already in place, so a failure to sync the directory is not reported.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// Clears what it releases, so a second call does nothing.
void abandon_replacement(file_replacement& file) {
    if (file.fd >= 0) {
        close(file.fd);
        file.fd = -1;
    }
    if (!file.temporary.empty()) {
        unlink(file.temporary.c_str());
        file.temporary.clear();
    }
}

bool replace_text_file(const char* name, std::string_view text, std::string& why) {
    file_replacement file;
    if (!begin_replacement(name, file, why)) {
        return false;
    }
    write_replacement(file, text); // a failure is told by the finish
    return finish_replacement(file, why);
}
