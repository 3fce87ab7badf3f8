/*
 * Prepares the folder that keeps the bot's state, and reads and replaces the files in it with
 * plain POSIX calls. PrepareStateFolder comes first: it makes the folder if need be, checks it and
 * gives back its real path. ReadStateFile checks only the file it opens, not the folders above, so
 * it relies on a folder that has passed. Failures travel as text, not exceptions, and errno is put
 * into words before a clean-up call can change it.
 */
#include "hosts/bot/base/state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hosts/bot/base/trusted_file.h"

namespace biocompat::bot {
namespace {

std::string Reason(const std::filesystem::path& path) { return path.string() + ": " + std::strerror(errno); }

std::string TooLong(const std::filesystem::path& path, std::uintmax_t size, std::size_t max_bytes)
{
    return path.string() + " is " + std::to_string(size) + " bytes, more than the " +
           std::to_string(max_bytes) + " the bot reads there: remove it or cut it short";
}

// Makes the missing folders of PATH, each closed to others.
std::optional<std::string> MakeFolders(const std::filesystem::path& path)
{
    std::filesystem::path made;
    // For /var/lib/bot this tries /, /var, /var/lib and /var/lib/bot in turn. EEXIST steps over
    // the folders already there, whose modes stay as they are.
    for (const auto& part : path) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return Reason(made);
    }
    return std::nullopt;
}

bool WriteAll(int fd, const std::string& text)
{
    for (std::size_t written = 0; written < text.size();) {
        // A write may take fewer bytes than asked, so the next one starts after those already
        // taken. EINTR is tried again; a result of 0 counts as failure, or the loop could spin.
        const ssize_t done = ::write(fd, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        written += static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

StateFolder PrepareStateFolder(const std::filesystem::path& folder, bool existing_only)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) return {{}, Reason(folder)};
        // Real and problem are both empty here, so a caller must look at real before it builds a
        // path from it.
        if (existing_only) return {};
        if (auto problem = MakeFolders(std::filesystem::absolute(folder))) return {{}, problem};
    }
    // Runs for a folder just made as well: its own mode is 0700, but a folder above it may be open
    // to others.
    if (auto problem = UntrustedFolderProblem(folder.string())) return {{}, problem};
    std::error_code error;
    auto real = std::filesystem::canonical(folder, error);
    if (error) return {{}, folder.string() + ": " + error.message()};
    return {std::move(real), std::nullopt};
}

StateText ReadStateFile(const std::filesystem::path& path, std::size_t max_bytes)
{
    // O_NOFOLLOW turns a link as the last part of the path into ELOOP. O_NONBLOCK keeps the open
    // of a FIFO from waiting for a writer; the status check below then refuses it as no regular
    // file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        if (errno == ELOOP)
            return {{}, path.string() + " is a symbolic link, which the bot does not follow here"};
        return {{}, Reason(path)};
    }
    StateText state;
    struct stat status {};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // name is given to another meanwhile.
    if (::fstat(fd, &status) != 0) {
        state.problem = Reason(path);
    } else if (auto problem = UntrustedStatusProblem(path.string(), status)) {
        state.problem = problem;
    } else if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
        state.problem = TooLong(path, static_cast<std::uintmax_t>(status.st_size), max_bytes);
    } else {
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                state.problem = Reason(path);
                break;
            }
            state.text.append(buffer, static_cast<std::size_t>(got));
            if (state.text.size() > max_bytes) {  // it grew while being read
                state.problem = TooLong(path, state.text.size(), max_bytes);
                break;
            }
        }
    }
    ::close(fd);
    // Drops what was read before a failure, so a caller never takes half a file for the whole.
    if (state.problem) state.text.clear();
    return state;
}

std::optional<std::string> ReplaceStateFile(const std::filesystem::path& path, const std::string& text)
{
    const std::filesystem::path temporary = path.string() + ".new";
    // O_EXCL fails on a name that exists, so what is written to is a file made by this very call.
    constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), Flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by a run that stopped half-way (or planted): unlinking takes
        // away the name, a link included, never what a link points to.
        if (::unlink(temporary.c_str()) != 0) return Reason(temporary);
        fd = ::open(temporary.c_str(), Flags, 0600);
    }
    if (fd < 0) return Reason(temporary);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    std::string failure = written ? std::string() : Reason(temporary);
    // Close can report a late write error. After an earlier failure its result is ignored, which
    // keeps the first reason.
    if (::close(fd) != 0 && written) {
        written = false;
        failure = Reason(temporary);
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return failure;
    }
    // Both names are in one folder, so the rename swaps the file in one step: a reader finds the
    // old text or the new, never a mixture.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = Reason(path);
        ::unlink(temporary.c_str());
        return reason;
    }
    return std::nullopt;
}

}  // namespace biocompat::bot
