// What can be told about a plug-in file by reading it, without loading it:
// the system's loader maps a shared object's segments from the file and dies
// of SIGBUS on one that the file is too short to hold, so a host looks first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace biocompat::host {

// Why PATH is no shared object that this program could load, or nothing:
// it is not ELF, is of another machine or word size, is not a shared object,
// or is cut short (a header table or a loaded segment ends past the file).
std::optional<std::string> SharedObjectProblem(const std::string& path);

// Whether the dynamic symbol table of the shared object at PATH defines the
// function NAME; nothing when the file keeps no section headers to tell.
std::optional<bool> DefinesFunction(const std::string& path, std::string_view name);

}  // namespace biocompat::host
