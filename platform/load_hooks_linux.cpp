// The shared object's load and unload notifications.
#include "host_interface/module_state.h"

namespace {

[[gnu::constructor]] void OnLoad() { biocompat::PluginLoad(); }
[[gnu::destructor]] void OnUnload() { biocompat::PluginUnload(); }

}  // namespace
