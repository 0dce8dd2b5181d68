#include "test_files.h"
#include "text_file.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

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
    EXPECT_EQ(pieces("abcdef\n", 3), (std::vector<std::string>{"abc", "def", "\n"}));
    EXPECT_EQ(pieces("abcde\n", 3), (std::vector<std::string>{"abc", "de\n"}));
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
    std::filesystem::permissions(".", std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_exec);
    std::string why;
    EXPECT_FALSE(replace_text_file("name", "new\n", why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(test_files::read_file("name"), "old\n");
}

} // namespace
