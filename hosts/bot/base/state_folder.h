// The bot's state folder, where it keeps what must outlive a run (the STS
// policies). What is read there decides where and how the bot connects, so
// it is held to the rules of trusted_file.h, and a file is replaced only
// through a new file of the bot's own: nothing planted there is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace biocompat::bot {

// The folder's real path, made (mode 0700) if it is missing, or why the
// bot must not keep files there.
struct StateFolder {
    std::filesystem::path real;
    std::optional<std::string> problem;
};
// EXISTING_ONLY: a missing folder is no problem and is not made (real stays
// empty): nothing is kept there yet.
StateFolder PrepareStateFolder(const std::filesystem::path& folder, bool existing_only);

// The text of the file at PATH in a checked folder: empty when it is
// missing; a problem when it cannot be read or is not to be trusted (a
// symbolic link, another user's, writable by others).
struct StateText {
    std::string text;
    std::optional<std::string> problem;
};
// A file longer than max_bytes is not read: a problem that says its size.
StateText ReadStateFile(const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX);

// Writes TEXT to PATH.new (created afresh, mode 0600, never through a link)
// and renames it over PATH; why not, or nothing.
std::optional<std::string> ReplaceStateFile(const std::filesystem::path& path, const std::string& text);

}  // namespace biocompat::bot
