// The DLL's load and unload notifications; thread notifications are ignored.
#include <windows.h>

#include "host_interface/module_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) biocompat::PluginLoad();
    if (reason == DLL_PROCESS_DETACH) biocompat::PluginUnload();
    return TRUE;
}
