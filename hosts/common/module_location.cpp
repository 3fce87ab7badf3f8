#include "hosts/common/module_location.h"

#include <dlfcn.h>

#include <filesystem>

namespace biocompat::host {

std::string InstalledPluginFor(const void* address, int levels_up)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] != '/')
        return "libbiocompat.so";
    std::filesystem::path lib = std::filesystem::path(info.dli_fname).parent_path();
    for (int level = 0; level < levels_up; ++level) lib = lib.parent_path();
    return (lib / "libbiocompat.so").string();
}

}  // namespace biocompat::host
