// zor.cfg on any bytes: the player's reading says the file was loaded and
// fills the pair as a plain reading of the format does (pieces of at most 79
// characters with CRs dropped, comment lines first, four value lines by the
// whole-number rule, the last one repeated when the file ends early). And the
// pair the input's first eight bytes make is written and read back unchanged.
#include "channels.h"
#include "fuzz_check.h"
#include "numbers.h"
#include "sim_platform.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t LINE_CHARS = 79;
const std::string LOADED = "\n\xE2\x96\xA0 ZOR configuration: [loaded]\n";

// The input's working directory, made once for the run (in memory when
// possible), entered for one input and left again: the fuzzer reads its
// corpus by relative names.
class scratch_directory {
  public:
    scratch_directory() : back_(open(".", O_RDONLY | O_DIRECTORY)) {
        static const std::string path = [] {
            std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
            std::string pattern = base + "/pulsarion-fuzz.XXXXXX";
            if (mkdtemp(pattern.data()) == nullptr) {
                std::abort();
            }
            return pattern;
        }();
        if (back_ < 0 || chdir(path.c_str()) != 0) {
            std::abort();
        }
    }
    ~scratch_directory() {
        if (fchdir(back_) != 0) {
            std::abort();
        }
        close(back_);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

  private:
    int back_;
};

std::vector<std::string> pieces_of(const std::string& content) {
    std::string text;
    for (char c : content) {
        if (c != '\r') {
            text += c;
        }
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t length = end == std::string::npos ? text.size() - start : end - start + 1;
        length = std::min(length, LINE_CHARS);
        pieces.push_back(text.substr(start, length));
        start += length;
    }
    return pieces;
}

channel_pair reference_reading(const std::string& content) {
    std::vector<std::string> pieces = pieces_of(content);
    std::size_t first = 0;
    while (first < pieces.size() && pieces[first][0] == ';') {
        ++first;
    }
    if (first == pieces.size()) {
        return DEFAULT_PAIR;
    }
    std::int16_t values[4];
    for (std::size_t i = 0; i < 4; ++i) {
        std::size_t at = std::min(first + i, pieces.size() - 1);
        values[i] = whole_number(pieces[at]);
    }
    return {{values[0], values[1]}, {values[2], values[3]}};
}

channel_pair load(std::string& console) {
    std::ostringstream out;
    sim::start({nullptr, &out, nullptr, {}});
    channel_pair pair = DEFAULT_PAIR;
    load_channels(pair);
    FUZZ_CHECK(sim::writes().empty());
    console = out.str();
    return pair;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scratch_directory scratch;
    const std::string content(reinterpret_cast<const char*>(data), size);
    {
        std::FILE* file = std::fopen(CONFIG_FILE_NAME, "wb");
        FUZZ_CHECK(file != nullptr);
        FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
        FUZZ_CHECK(std::fclose(file) == 0);
    }
    std::string console;
    channel_pair got = load(console);
    FUZZ_CHECK(console == LOADED);
    FUZZ_CHECK(got == reference_reading(content));

    if (size >= 8) {
        auto field = [&](std::size_t i) {
            return static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        };
        const channel_pair written{{field(0), field(1)}, {field(2), field(3)}};
        std::ostringstream out;
        sim::start({nullptr, &out, nullptr, {}});
        FUZZ_CHECK(save_channels(written));
        FUZZ_CHECK(load(console) == written);
    }
    std::remove(CONFIG_FILE_NAME);
    return 0;
}
