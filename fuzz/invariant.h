// Checked invariants of the fuzz targets: a breach is reported and aborts,
// which libFuzzer treats as a crash and saves the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define BIOCOMPAT_REQUIRE(condition, what)                                                       \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "invariant breached at %s:%d: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)
