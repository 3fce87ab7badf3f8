/*
 * Finds the plug-in by turning a code address into its module's file and walking up from there,
 * with two fallbacks.
 */
#include "hosts/common/module_location.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace biocompat::host {

std::string InstalledPluginFor(const std::string& adapter_file, int levels_up)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // An empty or missing path sets error instead of throwing, which leads on to the fallbacks
    // below.
    const fs::path real = fs::canonical(adapter_file, error);
    if (!error) {
        fs::path lib = real.parent_path();
        // lib starts as the adapter's own folder: with levels_up 1, /usr/lib/znc/x.so gives
        // /usr/lib/znc, then /usr/lib.
        for (int level = 0; level < levels_up; ++level) lib = lib.parent_path();
        if (fs::exists(lib / "libbiocompat.so", error)) return (lib / "libbiocompat.so").string();
    }
#ifdef BIOCOMPAT_INSTALLED_PLUGIN
    if (fs::exists(BIOCOMPAT_INSTALLED_PLUGIN, error)) return BIOCOMPAT_INSTALLED_PLUGIN;
#endif
    return "libbiocompat.so";
}

std::string InstalledPluginFor(const void* address, int levels_up)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return InstalledPluginFor(std::string(), levels_up);
    return InstalledPluginFor(std::string(info.dli_fname), levels_up);
}

}  // namespace biocompat::host
