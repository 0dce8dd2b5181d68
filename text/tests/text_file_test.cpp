/*
 * Tests reading a file in bounded pieces and replacing a file as a whole. Each case makes a
 * scratch directory before it uses a relative name, writes its input there with the test helpers
 * and reads the outcome back from disk. The replacement is tried both as the single call
 * replace_text_file and as separate steps: begin, write, then finish or abandon.
 */
#include "test_files.h"
#include "text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Reads the content back through read_bounded_line until it returns false and collects the pieces,
// so that a case can compare the whole sequence at once.
std::vector<std::string> pieces(const std::string& content, std::size_t max_chars) {
    test_files::scratch_directory dir;
    test_files::write_file("f", content);
    std::FILE* file = open_text_for_reading("f");
    EXPECT_NE(file, nullptr);
    std::vector<std::string> out;
    std::string piece;
    while (read_bounded_line(file, piece, max_chars)) {
        out.push_back(piece);
    }
    EXPECT_EQ(piece, out.empty() ? "" : out.back()); // the end leaves the last piece
    std::fclose(file);
    return out;
}

TEST(BoundedLine, Pieces) {
    EXPECT_EQ(pieces("ab\ncd", 79), (std::vector<std::string>{"ab\n", "cd"}));
    EXPECT_EQ(pieces("ab\r\n\r\n", 79), (std::vector<std::string>{"ab\n", "\n"}));
    // The newline counts towards the bound: with 3, "abc" and "def" are full and "\n" becomes a
    // piece of its own, while in the next case "de\n" just fits.
    EXPECT_EQ(pieces("abcdef\n", 3), (std::vector<std::string>{"abc", "def", "\n"}));
    EXPECT_EQ(pieces("abcde\n", 3), (std::vector<std::string>{"abc", "de\n"}));
    // Carriage returns are dropped wherever they stand, not only before a newline.
    EXPECT_EQ(pieces("a\rb\r\r\n", 79), (std::vector<std::string>{"ab\n"}));
    EXPECT_EQ(pieces("", 79), (std::vector<std::string>{}));
}

TEST(ReplaceTextFile, ReplacesWholeAndKeepsTheUsualMode) {
    test_files::scratch_directory dir;
    test_files::write_file("name", "a much longer old content\n");
    std::string why;
    ASSERT_TRUE(replace_text_file("name", "new\n", why));
    EXPECT_EQ(test_files::read_file("name"), "new\n");
    struct stat info {};
    ASSERT_EQ(stat("name", &info), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the new file must have mode 0644; one left at a private 0600 would fail.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(ReplaceTextFile, UnwritableDirectoryKeepsTheOldFile) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into any directory";
    }
    test_files::scratch_directory dir;
    test_files::write_file("name", "old\n");
    // Only the directory loses its write permission, the file keeps its own. Writing over the old
    // file in place could therefore still succeed; making a new one beside it can't.
    std::filesystem::permissions(".", std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_exec);
    std::string why;
    EXPECT_FALSE(replace_text_file("name", "new\n", why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(test_files::read_file("name"), "old\n");
}

// A file of another directory is made beside it, and takes its place only
// when finished; a write that fails, or giving up, leaves the old file and
// nothing else.
TEST(FileReplacement, TakesThePlaceOnlyWhenFinished) {
    test_files::scratch_directory dir;
    std::filesystem::create_directory("sub");
    test_files::write_file("sub/name", "old\n");
    auto files = [] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("sub")) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no set order, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    std::string why;
    // One object serves all three rounds, so begin_replacement has to work on one that was
    // finished or abandoned before.
    file_replacement file;
    ASSERT_TRUE(begin_replacement("sub/name", file, why));
    ASSERT_TRUE(write_replacement(file, "new "));
    ASSERT_TRUE(write_replacement(file, "content\n"));
    EXPECT_EQ(files().size(), 2u); // the old file and the new one beside it
    EXPECT_EQ(test_files::read_file("sub/name"), "old\n");
    ASSERT_TRUE(finish_replacement(file, why));
    EXPECT_EQ(test_files::read_file("sub/name"), "new content\n");
    EXPECT_EQ(files(), std::vector<std::string>{"name"});

    ASSERT_TRUE(begin_replacement("sub/name", file, why));
    ASSERT_TRUE(write_replacement(file, "half"));
    abandon_replacement(file);
    EXPECT_EQ(test_files::read_file("sub/name"), "new content\n");
    EXPECT_EQ(files(), std::vector<std::string>{"name"});

    // A failed write (the descriptor gone) is told by the finish, with its reason.
    ASSERT_TRUE(begin_replacement("sub/name", file, why));
    // Closed behind the replacement's back, so that the next write fails with EBADF.
    close(file.fd);
    EXPECT_FALSE(write_replacement(file, "lost"));
    EXPECT_FALSE(write_replacement(file, "more")); // nothing more is tried
    // The closed number may be given to another file later, so finish_replacement must not get to
    // use it.
    file.fd = -1;
    // A failed finish also has to remove the new file: the checks below find only the old name,
    // with the content of the first round.
    EXPECT_FALSE(finish_replacement(file, why));
    EXPECT_EQ(why, std::strerror(EBADF));
    EXPECT_EQ(test_files::read_file("sub/name"), "new content\n");
    EXPECT_EQ(files(), std::vector<std::string>{"name"});
}

} // namespace
