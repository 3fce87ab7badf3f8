// What can be told about a plug-in file by reading it, without loading it:
// the system's loader maps a shared object's segments from the file and dies
// of SIGBUS on one that the file is too short to hold, so a host looks first.
// The file is read once, and the bytes looked at are the ones a host loads
// (see sealed_copy.h): a file changed meanwhile cannot slip past the checks.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace biocompat::host {

// The bytes of a file, or why it cannot be read (missing, unreadable, not a
// regular file, larger than any plug-in).
struct FileContents {
    std::vector<unsigned char> bytes;
    std::optional<std::string> error;
};
FileContents ReadWholeFile(const std::string& path);

// Why IMAGE is no shared object that this program could load, or nothing:
// it is not ELF, is of another machine or word size, is not a shared object,
// or is cut short (a header table or a loaded segment ends past the file).
std::optional<std::string> SharedObjectProblem(std::span<const unsigned char> image);

// Whether the dynamic symbol table of the shared object IMAGE defines the
// function NAME; nothing when the file keeps no section headers to tell.
std::optional<bool> DefinesFunction(std::span<const unsigned char> image, std::string_view name);

}  // namespace biocompat::host
