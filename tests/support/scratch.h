// A throw-away directory, and whole files read and written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace biocompat::testing {

// A new directory under the system's temporary one, removed with all it
// holds; others may read it, since a server started as root may read its
// files as nobody.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
// Readable by all, written by its owner.
void WriteFile(const std::filesystem::path& path, std::string_view text);
// Only its owner may read it, from its first byte on (a password in it).
void WritePrivateFile(const std::filesystem::path& path, std::string_view text);

}  // namespace biocompat::testing
