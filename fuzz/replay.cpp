// Feeds every file of a fuzz target's corpus to the target, as an ordinary
// test: a failed check fails the test and names the file.
#include "fuzz_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct check_failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

void fuzz_fail(const char* condition, const char* file, int line) {
    throw check_failed(std::string(file) + ":" + std::to_string(line) + ": " + condition);
}

namespace {

TEST(REPLAY_SUITE, Corpus) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS_DIR)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no corpus in " << CORPUS_DIR;
    for (const auto& name : files) {
        std::ifstream in(name, std::ios::binary);
        std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        try {
            LLVMFuzzerTestOneInput(data.data(), data.size());
        } catch (const check_failed& failure) {
            ADD_FAILURE() << name.filename().string() << ": " << failure.what();
        }
    }
}

} // namespace
