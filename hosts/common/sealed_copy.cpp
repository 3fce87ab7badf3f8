/*
 * Writes the bytes to an anonymous memory file, seals it and names it through /proc/self/fd. The
 * object owns the descriptor, and -1 means it has none to close, as after a move or KeepForever.
 */
#include "hosts/common/sealed_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace biocompat::host {
namespace {

// Kernels from 6.3 on may make a memfd that cannot be executed unless it
// asks to be executable; older ones refuse the flag.
#ifndef MFD_EXEC
constexpr unsigned MFD_EXEC = 0x0010U;
#endif

// Call it straight after the failing step, since the message is taken from errno.
[[noreturn]] void Fail(const char* step)
{
    throw std::runtime_error(std::string("cannot copy it into memory (") + step +
                             "): " + std::strerror(errno));
}

int MakeMemoryFile()
{
    constexpr const char* Name = "biocompat-plugin";
    int fd = ::memfd_create(Name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(Name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) Fail("memfd_create");
    return fd;
}

}  // namespace

SealedCopy::SealedCopy(std::span<const unsigned char> bytes) : fd_(MakeMemoryFile())
{
    // No destructor runs if this constructor throws, so the descriptor has to be closed here.
    try {
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t done = ::write(fd_, bytes.data() + written, bytes.size() - written);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) Fail("write");
            written += static_cast<std::size_t>(done);
        }
        // Sealing comes after the last write, because F_SEAL_WRITE refuses any more; F_SEAL_SEAL
        // then fixes the set of seals.
        if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            Fail("seal");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        if (::access(path_.c_str(), R_OK) != 0) Fail(path_.c_str());
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

SealedCopy::~SealedCopy()
{
    if (fd_ >= 0) ::close(fd_);
}

SealedCopy::SealedCopy(SealedCopy&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

// Forgetting the number without closing it keeps it taken, as the destructor skips -1.
void SealedCopy::KeepForever() { fd_ = -1; }

}  // namespace biocompat::host
