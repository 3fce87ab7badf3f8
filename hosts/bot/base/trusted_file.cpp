/*
 * Judges from mode bits and owners whether someone other than root or the bot's user could change
 * a file or folder. Each check returns a sentence about the first problem it meets, or nothing.
 * The path checks resolve symbolic links first and then walk from the real location up to the
 * root, while UntrustedStatusProblem judges a stat result alone, for a caller that already holds
 * the file open. PrivateFileProblem builds on UntrustedFileProblem and adds the read bits.
 */
#include "hosts/bot/base/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace biocompat::bot {
namespace {

std::string Mode(const struct stat& status)
{
    // The mask keeps the permission bits with setuid, setgid and sticky and drops the file type:
    // 0100664 gives "0664", a sticky folder "1777". Four digits and the final NUL fit the eight
    // bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

// The effective uid counts, as it is the one the kernel checks when the bot opens files.
bool OwnedByUs(const struct stat& status) { return status.st_uid == 0 || status.st_uid == ::geteuid(); }

std::string OwnerProblem(const std::string& what, const struct stat& status)
{
    return what + " is owned by uid " + std::to_string(status.st_uid) + ", neither the bot's user (uid " +
           std::to_string(::geteuid()) + ") nor root";
}

// A folder anyone may add to without the sticky bit lets them replace what
// is in it; with the bit (as /tmp has), only a file's owner may.
std::optional<std::string> FolderProblem(const std::filesystem::path& folder, const std::string& path)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return folder.string() + ": " + std::strerror(errno);
    const std::string what = path + ": its folder " + folder.string();
    // Mode 0775 or 0777 is refused here, 1777 passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
        return what + " may be written by others than its owner (mode " + Mode(status) +
               "), who could replace the file: chmod go-w " + folder.string();
    // Asked even when the mode is strict, since an owner can change the mode at will.
    if (!OwnedByUs(status)) return OwnerProblem(what, status);
    return std::nullopt;
}

// Each folder from FOLDER up to /.
std::optional<std::string> FoldersUpProblem(std::filesystem::path folder, const std::string& path)
{
    // For /etc/bot this checks /etc/bot, /etc and then /, which is tested before the loop ends.
    // FOLDER must be absolute to arrive there; the callers pass the parent of a canonical path.
    for (;; folder = folder.parent_path()) {
        if (auto problem = FolderProblem(folder, path)) return problem;
        if (folder == folder.root_path()) return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> UntrustedStatusProblem(const std::string& path, const struct stat& status)
{
    if (!S_ISREG(status.st_mode)) return path + " is not a regular file";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " may be written by others than its owner (mode " + Mode(status) + "): chmod go-w " +
               path;
    if (!OwnedByUs(status)) return OwnerProblem(path, status);
    return std::nullopt;
}

std::optional<std::string> UntrustedFileProblem(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return path + ": " + std::strerror(errno);
    if (auto problem = UntrustedStatusProblem(path, status)) return problem;
    std::error_code error;
    // The stat above followed links, so the folders to walk are those of the link's target.
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error) return path + ": " + error.message();
    return FoldersUpProblem(real.parent_path(), path);
}

std::optional<std::string> UntrustedFolderProblem(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error) return path + ": " + error.message();
    struct stat status {};
    if (::stat(real.c_str(), &status) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return path + " is not a folder";
    // Names the real folder too when PATH led there through a link, as the chmod advice is about
    // that one.
    const std::string shown = real == path ? path : path + " (" + real.string() + ")";
    // Even with the sticky bit, others could put a file of theirs here
    // under a name the bot has yet to write.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return shown + " may be written by others than its owner (mode " + Mode(status) + "): chmod go-w " +
               real.string();
    if (!OwnedByUs(status)) return OwnerProblem(shown, status);
    // The root has no folder above it, and its own mode and owner have just been checked.
    if (real == real.root_path()) return std::nullopt;
    // The folders above are held to the milder rule, where the sticky bit excuses write access.
    return FoldersUpProblem(real.parent_path(), path);
}

std::optional<std::string> PrivateFileProblem(const std::string& path)
{
    if (auto problem = UntrustedFileProblem(path)) return problem;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return path + ": " + std::strerror(errno);
    // Mode 0640 or 0644 is refused, 0600 passes.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        return path + " may be read by others than its owner (mode " + Mode(status) +
               "); it holds settings or a secret: chmod 600 " + path;
    return std::nullopt;
}

}  // namespace biocompat::bot
