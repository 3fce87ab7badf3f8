// Where an adapter, a shared object loaded into another program, was
// installed: the installed plug-in is found from there.
#pragma once

#include <string>

namespace biocompat::host {

// The installed libbiocompat.so for an adapter installed levels_up folders
// below the prefix's lib/ (lib/znc/x.so is one, lib/weechat/plugins/x.so
// two). address is any function of the adapter. First beside the adapter's
// real file, through symbolic links to it; for a copy elsewhere, the prefix
// the build was configured for; without either, the bare name, for the
// dynamic loader's own search.
std::string InstalledPluginFor(const void* address, int levels_up);

// The same from the adapter's file path (as the loader gave it).
std::string InstalledPluginFor(const std::string& adapter_file, int levels_up);

}  // namespace biocompat::host
