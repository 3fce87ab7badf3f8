#include "console_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace biocompat::testing {
namespace {

void Check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

bool IsLocaleVariable(std::string_view entry)
{
    return entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=") || entry.starts_with("LC_") ||
           entry.starts_with("NO_COLOR=") || entry.starts_with("BIOCOMPAT_LOCALE=") ||
           entry.starts_with("LOCPATH=");
}

}  // namespace

ConsoleProcess::ConsoleProcess(const std::vector<std::string>& arguments, Output output,
                               const std::vector<std::string>& environment)
{
    int input_pipe[2], error_pipe[2], output_pair[2];
    Check(pipe2(input_pipe, O_CLOEXEC) == 0, "pipe");
    Check(pipe2(error_pipe, O_CLOEXEC) == 0, "pipe");
    if (output == Output::Pipe) {
        Check(pipe2(output_pair, O_CLOEXEC) == 0, "pipe");
    } else if (output == Output::Full) {
        output_pair[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        output_pair[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        Check(output_pair[0] >= 0 && output_pair[1] >= 0, "/dev/full");
    } else {
        output_pair[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        Check(output_pair[0] >= 0 && grantpt(output_pair[0]) == 0 && unlockpt(output_pair[0]) == 0, "pty");
        output_pair[1] = open(ptsname(output_pair[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        Check(output_pair[1] >= 0, "pty");
    }

    // The test ignores SIGPIPE, so that a console that died early fails a
    // check instead of killing the test; the console gets the defaults.
    signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], STDERR_FILENO);

    std::vector<std::string> argv_strings{BIOCOMPAT_CONSOLE};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_strings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!IsLocaleVariable(*entry)) env_strings.emplace_back(*entry);
    env_strings.insert(env_strings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int spawned =
        posix_spawn(&pid_, BIOCOMPAT_CONSOLE, &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input_pipe[0]);
    close(output_pair[1]);
    close(error_pipe[1]);
    input_ = input_pipe[1];
    output_ = output_pair[0];
    errors_ = error_pipe[0];
    if (spawned != 0) {
        errno = spawned;
        Check(false, "posix_spawn " BIOCOMPAT_CONSOLE);
    }
}

ConsoleProcess::~ConsoleProcess()
{
    if (pid_ > 0) Wait(std::chrono::milliseconds(0));
    for (const int fd : {input_, output_, errors_})
        if (fd >= 0) close(fd);
}

void ConsoleProcess::Type(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(input_, bytes.data(), bytes.size());
        Check(written > 0, "write to the console");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ConsoleProcess::CloseInput()
{
    close(input_);
    input_ = -1;
}

void ConsoleProcess::CloseOutput()
{
    close(output_);
    output_ = -1;
    output_ended_ = true;
}

void ConsoleProcess::Signal(int signal) { kill(pid_, signal); }

bool ConsoleProcess::Fill(Clock::time_point deadline)
{
    if (output_ended_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready = {output_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return true;
    char buffer[4096];
    const ssize_t count = read(output_, buffer, sizeof buffer);
    // A terminal whose other side has closed reports EIO rather than an end.
    if (count <= 0) {
        output_ended_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(count));
    return true;
}

std::optional<ConsoleProcess::Line> ConsoleProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            Line line{pending_.substr(0, end), Clock::now()};
            if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
            pending_.erase(0, end + 1);
            return line;
        }
        if (!Fill(deadline) || Clock::now() >= deadline) return std::nullopt;
    }
}

std::string ConsoleProcess::ReadAll(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Fill(deadline) && Clock::now() < deadline) {
    }
    return std::exchange(pending_, std::string());
}

int ConsoleProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) break;
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended_at_ = Clock::now();
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

std::string ConsoleProcess::Errors()
{
    std::string errors;
    char buffer[4096];
    for (ssize_t count; (count = read(errors_, buffer, sizeof buffer)) > 0;)
        errors.append(buffer, static_cast<std::size_t>(count));
    return errors;
}

}  // namespace biocompat::testing
