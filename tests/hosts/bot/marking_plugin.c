/* A plug-in that leaves a mark when any of its code runs: on loading, its
 * constructor creates the file that BIOCOMPAT_TEST_MARK names. It answers
 * nothing. */
#include <stdio.h>
#include <stdlib.h>

#include "answer.h"

__attribute__((constructor)) static void LeaveMark(void)
{
    const char* path = getenv("BIOCOMPAT_TEST_MARK");
    FILE* mark = path != NULL ? fopen(path, "w") : NULL;
    if (mark != NULL) fclose(mark);
}

BIOCOMPAT_EXPORT void BIOCOMPAT_CALL Answer(CountedString* reply, const CountedString* text,
                                            const CountedString* destination, const CountedString* sender,
                                            const CountedString* fifth, const CountedString* sixth,
                                            const CountedString* seventh)
{
    (void)text, (void)destination, (void)sender, (void)fifth, (void)sixth, (void)seventh;
    reply->length = 0;
}
