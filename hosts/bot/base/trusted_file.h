// Which files the bot trusts. Its configuration names the plug-in it runs,
// so whoever can change the configuration, the password file or the plug-in
// runs code as the bot's user. As sshd's strict modes do, such a file is
// refused when anyone but its owner may write it or the folders that lead to
// it, or when another user than the bot's own (or root) owns either.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace biocompat::bot {

// Why the bot must not trust the file at PATH, or nothing: it cannot be
// found, is not a regular file, group or others may write it, another user
// owns it, or a folder on its real path (each one up to /, after symbolic
// links are resolved) is open to writing by others without the sticky bit,
// or is another user's.
std::optional<std::string> UntrustedFileProblem(const std::string& path);

// The checks of the file itself (not of its folders) for one already
// opened: a regular file that only its owner, the bot's user or root, may
// write.
std::optional<std::string> UntrustedStatusProblem(const std::string& path, const struct stat& status);

// Why the bot must not keep files in the folder PATH: it cannot be found,
// is no folder, group or others may write it (sticky bit or not), another
// user owns it, or a folder on its real path is open as above. A symbolic
// link is followed only to such a folder.
std::optional<std::string> UntrustedFolderProblem(const std::string& path);

// The same for a file that holds settings or a secret, which moreover no one
// but its owner may read.
std::optional<std::string> PrivateFileProblem(const std::string& path);

}  // namespace biocompat::bot
