/* The checks of the tests written in C: a failed one is printed with its
 * place and counted in failures, and the test goes on to the end. */
#ifndef BIOCOMPAT_TESTS_C_CHECKS_H
#define BIOCOMPAT_TESTS_C_CHECKS_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

#endif
