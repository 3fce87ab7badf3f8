// Plug-ins that break what a 32-bit Windows host relies on, so that the
// tests see answer-host catch each fault rather than trust it blindly:
// CARELESS_CDECL exports a __cdecl Answer that leaves its arguments on the
// stack; CARELESS_X87 resets the x87 control word (to 64-bit precision) and
// does not give the caller's back.
extern "C" {
#if defined(CARELESS_CDECL)
__declspec(dllexport) void __cdecl Answer(unsigned char* reply, const void*, const void*, const void*,
                                          const void*, const void*, const void*)
{
    *reply = 0;
}
#elif defined(CARELESS_X87)
__declspec(dllexport) void __stdcall Answer(unsigned char* reply, const void*, const void*, const void*,
                                            const void*, const void*, const void*)
{
    __asm__ volatile("fninit");
    *reply = 0;
}
#else
#error "define CARELESS_CDECL or CARELESS_X87"
#endif
}
