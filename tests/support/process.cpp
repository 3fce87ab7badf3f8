/*
 * Runs a child program with chosen standard streams, environment and signal state, and follows it
 * until it ends. The constructor opens the streams, spawns the child and keeps only the caller's
 * ends, from which a LineReader takes the output. The child's end is noticed in running(), which
 * polls and keeps the exit status; Wait, Stop and the destructor all go through it, so the child
 * is reaped once. Members holding -1 mean no descriptor or no process, and the move and close
 * paths rely on that.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "scratch.h"

extern char** environ;

namespace biocompat::testing {
namespace {

using namespace std::chrono_literals;

// Takes the error number as an argument because callers save errno before closing descriptors,
// which could change it.
[[noreturn]] void Fail(const std::string& what, int error)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

void Close(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// An entry without "=" is its own name, since find then gives npos and substr takes it all.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The caller's environment less what is unset and what is set again, then
// what is set, each name once (the last setting of it).
std::vector<std::string> Environment(const ProcessOptions& options)
{
    // Whether a setting at index from or later has the same name. With A=1, B=2, A=3 set, an
    // inherited A is dropped, A=1 gives way to A=3, and the result ends in B=2, A=3.
    const auto set_later = [&](std::string_view entry, std::size_t from) {
        for (std::size_t i = from; i < options.environment.size(); ++i)
            if (NameOf(options.environment[i]) == NameOf(entry)) return true;
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool unset = set_later(text, 0);
        // These are prefixes of the whole entry: "LC_" drops all variables that begin so, and
        // "HOME=" drops HOME alone. Entries in options.environment are not filtered by them.
        for (const std::string& prefix : options.unset) unset = unset || text.starts_with(prefix);
        if (!unset) entries.emplace_back(text);
    }
    for (std::size_t i = 0; i < options.environment.size(); ++i)
        if (!set_later(options.environment[i], i + 1)) entries.push_back(options.environment[i]);
    return entries;
}

// The pointers lead into the strings, which must stay alive and unchanged while they are used. The
// null at the end is what exec expects of argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// waitpid is called without WUNTRACED, so a child reported here has either exited or been killed
// by a signal.
ExitStatus StatusOf(int raw) { return WIFEXITED(raw) ? Exited(WEXITSTATUS(raw)) : KilledBy(WTERMSIG(raw)); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status)
{
    if (status.exited) return out << "exit code " << status.code;
    return out << "signal " << status.signal;
}

std::string Describe(const std::optional<ExitStatus>& status)
{
    if (!status) return "still running";
    return status->exited ? "exit code " + std::to_string(status->code)
                          : "signal " + std::to_string(status->signal);
}

Process::Process(std::vector<std::string> argv, const std::filesystem::path& log,
                 std::vector<std::string> environment)
    : Process(std::move(argv), ProcessOptions{.output = ProcessOptions::Output::Log,
                                              .log = log,
                                              .errors = ProcessOptions::Errors::WithOutput,
                                              .input = false,
                                              .environment = std::move(environment),
                                              .unset = {}})
{
}

Process::Process(std::vector<std::string> argv, ProcessOptions options) : log_(options.log)
{
    using Output = ProcessOptions::Output;
    using Errors = ProcessOptions::Errors;
    if (argv.empty()) throw std::invalid_argument("no program to run");
    // The ends the child gets, closed here once it has them.
    int child_in = -1, child_out = -1, child_err = -1;
    // The destructor does not run when the constructor throws, so each failure has to close both
    // the child's ends and the caller's.
    const auto close_all = [&] {
        for (int* fd : {&child_in, &child_out, &child_err, &input_, &output_, &errors_}) Close(*fd);
    };
    const auto pipe_or_fail = [&](int(&ends)[2]) {
        // Close-on-exec keeps the caller's ends out of the child, which would otherwise hold its
        // own input open and never see it end. The copies that dup2 makes in the child do not
        // carry the flag.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            const int error = errno;
            close_all();
            Fail("pipe", error);
        }
    };
    if (options.input) {
        int ends[2];
        pipe_or_fail(ends);
        child_in = ends[0];
        input_ = ends[1];
    } else {
        child_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    switch (options.output) {
        case Output::Log:
            // Appending keeps what earlier runs wrote, which WaitForLog's count relies on across
            // restarts.
            child_out = ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            break;
        case Output::Pipe: {
            int ends[2];
            pipe_or_fail(ends);
            output_ = ends[0];
            child_out = ends[1];
            break;
        }
        case Output::Terminal:
            // O_NOCTTY keeps the terminal from becoming the caller's controlling one. The child's
            // side can be opened only after grantpt and unlockpt; a failed step leaves child_out
            // at -1 for the check below.
            output_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (output_ >= 0 && ::grantpt(output_) == 0 && ::unlockpt(output_) == 0)
                child_out = ::open(::ptsname(output_), O_RDWR | O_NOCTTY | O_CLOEXEC);
            break;
        case Output::Full:
            // Each write to this device fails with ENOSPC, as on a full disk.
            child_out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
    }
    if (options.errors == Errors::Pipe) {
        int ends[2];
        pipe_or_fail(ends);
        errors_ = ends[0];
        child_err = ends[1];
    }
    if (child_in < 0 || child_out < 0) {
        const int error = errno;
        close_all();
        Fail("cannot open the standard streams of " + argv.front(), error);
    }

    // Ignored and blocked signals outlive exec; a program run as a shell
    // runs it starts with the defaults. The caller ignores SIGPIPE, so that
    // a child that died early fails a check instead of ending the caller.
    ::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // The set was already copied as the empty signal mask, so it can be filled again for the
    // signals to reset.
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Without these flags the mask and the defaults set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out, STDOUT_FILENO);
    // Both streams then share one open file and its offset. If neither case applies, the child
    // keeps the caller's standard error.
    if (options.errors == Errors::WithOutput)
        posix_spawn_file_actions_adddup2(&actions, child_out, STDERR_FILENO);
    if (options.errors == Errors::Pipe) posix_spawn_file_actions_adddup2(&actions, child_err, STDERR_FILENO);

    std::vector<std::string> environment = Environment(options);
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(environment);
    // The error is the return value, not errno. The strings behind args and envp are named
    // variables so that they outlive this call.
    const int error = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies by now. A writing end left open here would keep reads of the
    // output from ever reaching the end of file.
    Close(child_in);
    Close(child_out);
    Close(child_err);
    if (error != 0) {
        pid_ = -1;
        close_all();
        Fail("cannot start " + argv.front(), error);
    }
    output_lines_ = LineReader(output_);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      log_(std::move(other.log_)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      errors_(std::exchange(other.errors_, -1)),
      output_lines_(std::move(other.output_lines_)),
      status_(other.status_),
      ended_at_(other.ended_at_)
{
}

// Killing is followed by a wait, so that no zombie is left; a child that had already ended is
// reaped by running() itself.
Process::~Process()
{
    if (pid_ > 0 && running()) {
        ::kill(pid_, SIGKILL);
        Wait(5s);
    }
    for (int* fd : {&input_, &output_, &errors_}) Close(*fd);
}

void Process::Signal(int signal) const
{
    // Once the status is known the child has been reaped, and its number may belong to another
    // process.
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

bool Process::running()
{
    if (status_ || pid_ <= 0) return false;
    int raw = 0;
    pid_t ended = 0;
    do {
        ended = ::waitpid(pid_, &raw, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    // 0 means the child still runs; an error counts as not running, with no status recorded.
    if (ended != pid_) return ended == 0;
    status_ = StatusOf(raw);
    // The time the end was noticed, which in Wait is up to about 5 ms after it happened.
    ended_at_ = Clock::now();
    return false;
}

std::optional<ExitStatus> Process::Wait(Seconds timeout)
{
    const auto deadline = DeadlineIn(timeout);
    // The child is checked before the clock, so a timeout of zero still picks up an end that has
    // already come.
    while (running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

void Process::Stop(Seconds grace)
{
    if (!running()) return;
    Signal(SIGTERM);
    // SIGKILL cannot be caught or ignored, so the second wait is only for the kernel to end the
    // child.
    if (!Wait(grace)) {
        Signal(SIGKILL);
        Wait(5s);
    }
}

std::string Process::Log() const { return ReadFile(log_); }

bool Process::WaitForLog(std::string_view needle, Seconds timeout, int count) const
{
    const auto deadline = DeadlineIn(timeout);
    // The log is read at least once, even with no time left, and as a whole each time. Matches do
    // not overlap: "aa" is found twice in "aaaa".
    do {
        const std::string log = Log();
        int found = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + needle.size()))
            ++found;
        if (found >= count) return true;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return false;
}

bool Process::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (input_ < 0) return false;
        // Blocks while the pipe is full. SIGPIPE is ignored since the constructor, so a child that
        // is gone gives false, though part of the bytes may have been written.
        const ssize_t written = ::write(input_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void Process::CloseInput() { Close(input_); }

std::optional<TimedLine> Process::ReadLine(Seconds timeout)
{
    return output_lines_.ReadLine(DeadlineIn(timeout));
}

std::optional<TimedLine> Process::ReadUntil(std::string_view needle, Seconds timeout)
{
    return output_lines_.ReadUntil(needle, DeadlineIn(timeout));
}

std::string Process::ReadAll(Seconds timeout) { return output_lines_.ReadAll(DeadlineIn(timeout)); }

void Process::CloseOutput()
{
    // The reader holds the same descriptor number, so it is stopped before the close lets another
    // open reuse that number.
    output_lines_.Stop();
    Close(output_);
}

std::string Process::Errors()
{
    std::string errors;
    char buffer[4096];
    // Reads with no deadline until all the writing ends are closed, normally when the child ends,
    // so a call while it runs blocks. What was read is gone from the pipe, and without an error
    // pipe the result is empty.
    for (ssize_t count; errors_ >= 0 && (count = ::read(errors_, buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        errors.append(buffer, static_cast<std::size_t>(count));
    }
    return errors;
}

}  // namespace biocompat::testing
