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

// Opens name when it is a regular file (or a link to one). Anything else (a
// directory, a named pipe, a device, a socket) counts as no file: it is opened
// without blocking, so that a pipe with no writer cannot hold the program up.
std::FILE* open_regular(const char* name) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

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
    return *std::min_element(found.begin(), found.end());
}

mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::FILE* open_text_for_reading(const char* name) {
    if (std::FILE* file = open_regular(name)) {
        return file;
    }
    if (errno != ENOENT) {
        return nullptr;
    }
    std::string other = name_differing_in_case(name);
    return other.empty() ? nullptr : open_regular(other.c_str());
}

bool read_bounded_line(std::FILE* file, std::string& piece, std::size_t max_chars) {
    std::string next;
    int c = 0;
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
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool replace_text_file(const char* name, std::string_view text, std::string& why) {
    // The new file goes beside name, in name's directory.
    const std::string path = name;
    const std::size_t slash = path.rfind('/');
    const std::string dir_name = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string temporary = (slash == std::string::npos ? "" : dir_name) + "." +
                            path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, new_file_mode()) == 0 && write_all(fd, text) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.c_str(), name) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        why = std::strerror(error);
        return false;
    }
    // The rename itself reaches the disk with the directory.
    int dir = open(dir_name.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}
