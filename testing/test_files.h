// For tests: a fresh working directory for each test, and whole files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace test_files {

// Where scratch directories go: under TMPDIR when it is set, else in the
// build tree, which is writable wherever the tree is (a /tmp may be
// read-only). Nothing is ever run from there.
inline std::filesystem::path scratch_root() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? std::filesystem::path(tmpdir)
                                                : std::filesystem::path(PULSARION_SCRATCH_DIR);
}

// Makes a new empty directory the working directory; goes back and removes it
// at the end of the scope.
class scratch_directory {
  public:
    scratch_directory() : previous_(std::filesystem::current_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(scratch_root(), ignored);
        std::string pattern =
            std::filesystem::absolute(scratch_root() / "pulsarion.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~scratch_directory() {
        namespace fs = std::filesystem;
        fs::current_path(previous_);
        // A test may have left directories that even their owner cannot change.
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto at = fs::recursive_directory_iterator(path_, ignored);
             at != fs::recursive_directory_iterator(); at.increment(ignored)) {
            if (at->is_directory(ignored) && !at->is_symlink(ignored)) {
                fs::permissions(at->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace test_files
