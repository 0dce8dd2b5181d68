#include "command.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace packaging {

namespace fs = std::filesystem;

command_result run_command(const std::vector<std::string>& args, const std::string& input,
                           const fs::path& dir, const std::vector<std::string>& extra_env) {
    static int runs = 0;
    fs::path capture =
        fresh_directory("capture-" + std::to_string(getpid()) + "-" + std::to_string(runs++));
    fs::path out_name = capture / "out";
    fs::path err_name = capture / "err";
    std::vector<std::string> arg_text = args;
    std::vector<char*> argv;
    for (std::string& a : arg_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int in[2];
    if (pipe(in) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (chdir(dir.c_str()) != 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(in[0]);
        close(in[1]);
        environ = envp.data();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    std::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] ssize_t written = write(in[1], input.data(), input.size());
    close(in[1]);
    // A program that hangs is killed rather than left to hold up the run.
    int status = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    command_result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    fs::remove_all(capture);
    return result;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

fs::path fresh_directory(const std::string& name) {
    fs::path dir = fs::path(PACKAGING_TEST_DIR) / "work" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string squeezed(const std::string& text) {
    std::string result;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank) {
            result += c;
        } else if (!result.empty() && result.back() != ' ') {
            result += ' ';
        }
    }
    if (!result.empty() && result.back() == ' ') {
        result.pop_back();
    }
    return result;
}

std::string readme_warning() {
    std::istringstream readme(read_file(fs::path(PULSARION_SOURCE_DIR) / "README.md"));
    const std::string start = "> **Warning: photosensitivity.**";
    std::string line;
    std::string warning;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (line.starts_with(start)) {
            inside = true;
            line = line.substr(start.size());
        } else if (inside && line.starts_with("> ")) {
            line = line.substr(2);
        } else if (inside) {
            break;
        } else {
            continue;
        }
        warning += line + "\n";
    }
    return squeezed(warning);
}

std::string simulated_player_output(const std::string& input) {
    fs::path dir = fresh_directory("simulated-" + std::to_string(getpid()));
    command_result run =
        run_command({std::string(PULSARION_BIN_DIR) + "/pulsarion-sim", "player"}, input, dir);
    fs::remove_all(dir);
    return run.out;
}

} // namespace packaging
