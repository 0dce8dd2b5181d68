// The simulator's command line: words (the input cut at NUL bytes) are either
// refused with a reason, or read into a command that, written out again as a
// command line, reads back into the same command, its program's arguments
// taken in order from the words.
#include "command_line.h"
#include "fuzz_check.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int program(int, char**) { return 0; }

constexpr sim::program_entry PROGRAMS[] = {{"player", program}, {"configurator", program}};

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> args;
    for (std::string& w : words) {
        args.push_back(w.data());
    }
    return args;
}

// The command as a command line: the program, its trace, its keys, then the
// program's own arguments.
std::vector<std::string> written_out(const sim::sim_command& command) {
    std::vector<std::string> words{command.program->name};
    if (command.sound_name != nullptr) {
        words.insert(words.end(), {"--sound-file", command.sound_name});
    }
    if (command.trace_name != nullptr) {
        words.insert(words.end(), {"--trace", command.trace_name});
    }
    for (const sim::key_press& key : command.keys) {
        char text[64];
        std::snprintf(text, sizeof text, "%llu.%06llu=%u",
                      static_cast<unsigned long long>(key.at_us / 1'000'000),
                      static_cast<unsigned long long>(key.at_us % 1'000'000),
                      static_cast<unsigned>(key.code));
        words.insert(words.end(), {"--key", text});
    }
    if (command.echo) {
        words.emplace_back("--echo");
    }
    words.insert(words.end(), command.program_args.begin() + 1, command.program_args.end());
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty() && words.size() < 64) {
        words.push_back(word);
    }
    std::vector<char*> args = pointers(words);
    sim::sim_command command;
    std::string problem;
    if (!sim::read_sim_command(args, PROGRAMS, command, problem)) {
        FUZZ_CHECK(!problem.empty());
        return 0;
    }
    FUZZ_CHECK(problem.empty());
    if (command.answer != nullptr) {
        // --help or --version before any program: nothing runs.
        FUZZ_CHECK(command.program == nullptr && command.program_args.empty());
        return 0;
    }
    FUZZ_CHECK(command.program != nullptr);
    FUZZ_CHECK(!command.program_args.empty());
    FUZZ_CHECK(std::string(command.program_args[0]) == command.program->name);
    // The program's arguments are words of the line, in their order.
    std::size_t next = 0;
    for (char* arg : command.program_args) {
        while (next < args.size() && args[next] != arg) {
            ++next;
        }
        FUZZ_CHECK(next < args.size());
        ++next;
    }

    std::vector<std::string> again = written_out(command);
    std::vector<char*> again_args = pointers(again);
    sim::sim_command reread;
    FUZZ_CHECK(sim::read_sim_command(again_args, PROGRAMS, reread, problem));
    FUZZ_CHECK(reread.program == command.program);
    FUZZ_CHECK((reread.sound_name == nullptr) == (command.sound_name == nullptr));
    FUZZ_CHECK(command.sound_name == nullptr ||
               std::string(reread.sound_name) == command.sound_name);
    FUZZ_CHECK((reread.trace_name == nullptr) == (command.trace_name == nullptr));
    FUZZ_CHECK(command.trace_name == nullptr ||
               std::string(reread.trace_name) == command.trace_name);
    FUZZ_CHECK(reread.echo == command.echo);
    FUZZ_CHECK(reread.keys.size() == command.keys.size());
    for (std::size_t i = 0; i < command.keys.size(); ++i) {
        FUZZ_CHECK(reread.keys[i].at_us == command.keys[i].at_us);
        FUZZ_CHECK(reread.keys[i].code == command.keys[i].code);
    }
    FUZZ_CHECK(reread.program_args.size() == command.program_args.size());
    for (std::size_t i = 0; i < command.program_args.size(); ++i) {
        FUZZ_CHECK(std::string(reread.program_args[i]) == command.program_args[i]);
    }
    return 0;
}
