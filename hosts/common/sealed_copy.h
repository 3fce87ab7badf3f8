// A copy of a file's bytes in memory that nobody can change, with a path the
// system's loader can open: what a host loads is then exactly what it
// checked, and the plug-in file may be rewritten, cut short or removed while
// the host runs without touching the code it maps.
#pragma once

#include <span>
#include <string>

namespace biocompat::host {

class SealedCopy {
public:
    // Throws std::runtime_error with the system's reason when the copy
    // cannot be made (no memfd_create, no /proc).
    explicit SealedCopy(std::span<const unsigned char> bytes);
    ~SealedCopy();
    SealedCopy(SealedCopy&& other) noexcept;
    SealedCopy& operator=(SealedCopy&&) = delete;
    SealedCopy(const SealedCopy&) = delete;
    SealedCopy& operator=(const SealedCopy&) = delete;

    // /proc/self/fd/N, which stays this copy's for as long as it lives.
    const std::string& path() const { return path_; }
    // Keeps the descriptor open for the rest of the run: the loader knows a
    // library by its path, so while one loaded from here stays mapped, no
    // other copy may take the same descriptor number.
    void KeepForever();

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace biocompat::host
