/*
 * Spawns a program with one pipe into its standard input and one out of its standard output.
 * ReadLine collects raw bytes in pending_, cuts them into lines and queues those, so one read can
 * serve several calls. Wait polls for the exit and keeps the status once the process is reaped;
 * Kill checks it first, because a reaped pid may already belong to another process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace biocompat::bench {
namespace {

void ClosePipe(int& fd)
{
    // The -1 makes a second close harmless, as when CloseInput is followed by the destructor; the
    // number may by then name another open file.
    if (fd >= 0) close(fd);
    fd = -1;
}

int MillisecondsUntil(Clock::time_point deadline)
{
    // Rounded up, so 0.4 ms left waits 1 ms instead of giving up early. A past deadline gives 0,
    // since a negative timeout would make poll wait for ever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command)
{
    int to_child[2], from_child[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open and never see it end. The dup2 copies do not inherit the flag.
    if (pipe2(to_child, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the child's writing end, reading output_ would never reach end of
    // file.
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    // The destructor does not run when a constructor throws, so the pipes are closed by hand.
    if (error != 0) {
        pid_ = -1;
        ClosePipe(input_);
        ClosePipe(output_);
        throw std::runtime_error("cannot start " + command.front() + ": " + std::strerror(error));
    }
    signal(SIGPIPE, SIG_IGN);  // a program that ended early must not end us
}

ChildProcess::~ChildProcess()
{
    Kill();
    ClosePipe(input_);
    ClosePipe(output_);
}

bool ChildProcess::Write(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(input_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void ChildProcess::CloseInput() { ClosePipe(input_); }

std::optional<TimedLine> ChildProcess::ReadLine(Clock::time_point deadline)
{
    // Queued lines are handed out first, even past the deadline or after the output has ended.
    while (lines_.empty()) {
        if (output_ < 0) return std::nullopt;
        pollfd ready = {output_, POLLIN, 0};
        const int count = poll(&ready, 1, MillisecondsUntil(deadline));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        // A line's time is that of the read that brought its end.
        const auto arrived = Clock::now();
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ClosePipe(output_);
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
        // From "a\r\nb" this queues "a" and leaves "b" pending until its newline comes.
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string text = pending_.substr(0, end);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            lines_.push_back({arrived, std::move(text)});
            pending_.erase(0, end + 1);
        }
    }
    TimedLine line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::optional<int> ChildProcess::Wait(Clock::time_point deadline)
{
    // A process can be reaped only once, so later calls answer from the kept status.
    if (status_) return status_;
    if (pid_ < 0) return std::nullopt;
    for (;;) {
        int raw = 0;
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // A program ended by signal 9 gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::Kill()
{
    if (pid_ < 0 || status_) return;
    kill(pid_, SIGTERM);
    // SIGTERM leaves three seconds for an orderly exit before SIGKILL; each Wait also reaps the
    // process.
    if (!Wait(Clock::now() + std::chrono::seconds(3))) {
        kill(pid_, SIGKILL);
        Wait(Clock::now() + std::chrono::seconds(3));
    }
}

}  // namespace biocompat::bench
