/* The C hosts' helpers for Answer's length-prefixed strings, shared by the
 * programs that test the library through dlopen. */
#ifndef BIOCOMPAT_TESTS_ABI_COUNTED_STRINGS_H
#define BIOCOMPAT_TESTS_ABI_COUNTED_STRINGS_H

#include <string.h>

#include "answer.h"

static inline CountedString counted(const char* text)
{
    CountedString s;
    memset(&s, 0x5A, sizeof s); /* bytes past the length must not matter */
    s.length = (unsigned char)strlen(text);
    memcpy(s.text, text, s.length);
    return s;
}

static inline int reply_is(const CountedString* reply, const char* expected)
{
    return reply->length == strlen(expected) && memcmp(reply->text, expected, reply->length) == 0;
}

static inline int reply_starts_with(const CountedString* reply, const char* prefix)
{
    return reply->length >= strlen(prefix) && memcmp(reply->text, prefix, strlen(prefix)) == 0;
}

#endif
