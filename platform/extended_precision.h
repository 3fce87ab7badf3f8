// The cycle arithmetic runs in the x87's 64-bit-mantissa extended precision.
// A host may have lowered the precision control to 53 bits (many Windows
// run-times do), so the computation sets it, with rounding to nearest, and
// gives the caller's control word back afterwards.
#pragma once

#include <limits>

#if defined(__i386__) || defined(__x86_64__)
static_assert(std::numeric_limits<long double>::digits == 64,
              "the cycle arithmetic needs the x87 80-bit extended format");
#define BIOCOMPAT_X87 1
#endif

namespace biocompat {

class ExtendedPrecisionScope {
public:
#ifdef BIOCOMPAT_X87
    ExtendedPrecisionScope()
    {
        __asm__ volatile("fnstcw %0" : "=m"(caller_control_) : : "memory");
        // Precision control 11 (64 bits), rounding control 00 (to nearest).
        const unsigned short control = static_cast<unsigned short>((caller_control_ & ~0x0F00) | 0x0300);
        __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
    }
    ~ExtendedPrecisionScope() { __asm__ volatile("fldcw %0" : : "m"(caller_control_) : "memory"); }

private:
    unsigned short caller_control_ = 0;
#else
    ExtendedPrecisionScope() = default;
#endif
public:
    ExtendedPrecisionScope(const ExtendedPrecisionScope&) = delete;
    ExtendedPrecisionScope& operator=(const ExtendedPrecisionScope&) = delete;
};

}  // namespace biocompat
