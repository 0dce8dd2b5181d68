#include "program_runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace runner {

namespace {

std::string_view name_of(std::string_view variable) {
    return variable.substr(0, variable.find('='));
}

// All that a capture file holds.
std::string contents(int fd) {
    std::string text;
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

void close_all(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

} // namespace

std::vector<std::string> environment(const command& c) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view variable = *e;
        bool left_out = std::any_of(c.unset.begin(), c.unset.end(),
                                    [&](const std::string& p) { return variable.starts_with(p); });
        bool given = std::any_of(c.env.begin(), c.env.end(), [&](const std::string& v) {
            return name_of(v) == name_of(variable);
        });
        if (!left_out && !given) {
            env.emplace_back(variable);
        }
    }
    env.insert(env.end(), c.env.begin(), c.env.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) {
        out.push_back(w.data());
    }
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

result run(const command& c) {
    if (c.argv.empty()) {
        return {};
    }
    std::vector<std::string> argv_text = c.argv;
    std::vector<std::string> env_text = environment(c);
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);

    // Output goes to files, as when a user redirects it; these have no name
    // and go with their last descriptor.
    int out = memfd_create("stdout", MFD_CLOEXEC);
    int err = memfd_create("stderr", MFD_CLOEXEC);
    int in[2] = {-1, -1};
    if (out < 0 || err < 0 || pipe2(in, O_CLOEXEC) != 0) {
        close_all({out, err, in[0], in[1]});
        return {};
    }
    std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(c.dir.c_str()) != 0) {
            _exit(126);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::signal(SIGPIPE, SIG_DFL);
        // execvp looks the program up on the PATH of the environment it is given.
        environ = envp.data();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    if (pid < 0) {
        close_all({out, err, in[1]});
        return {};
    }

    // The input is fed while waiting, so that a program that does not read
    // it still meets its patience.
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    std::size_t fed = 0;
    result r;
    int status = 0;
    auto exit_status = [&] { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; };
    bool ended = false;
    const auto give_up = std::chrono::steady_clock::now() + c.patience;
    while (!ended) {
        if (in[1] >= 0 && fed < c.input.size()) {
            ssize_t n = write(in[1], c.input.data() + fed, c.input.size() - fed);
            if (n > 0) {
                fed += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                fed = c.input.size(); // the program has stopped reading
            }
        }
        if (in[1] >= 0 && fed == c.input.size()) {
            close(in[1]);
            in[1] = -1;
        }
        pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            r.status = exit_status();
            ended = true;
        } else if (waited < 0 && errno != EINTR) {
            ended = true;
        } else if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            if (waitpid(pid, &status, 0) == pid) {
                r.status = exit_status(); // it may have ended meanwhile
            }
            ended = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    r.out = contents(out);
    r.err = contents(err);
    close_all({out, err, in[1]});
    return r;
}

} // namespace runner
