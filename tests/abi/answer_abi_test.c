/* A host's view of the plug-in: the built shared library through dlopen and
 * the exported Answer, in C. The library's own clock runs, so the paced
 * release of the example reading takes a little over eight seconds. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "answer.h"
#include "counted_strings.h"
#include "support/c_checks.h"

static double now_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Calls Answer and checks that none of the six inputs was written. */
static void call(AnswerFunction answer, CountedString* reply, const char* text, const char* destination,
                 const char* sender, const char* sixth)
{
    CountedString in[6] = {counted(text),      counted(destination), counted(sender),
                           counted("PRIVMSG"), counted(sixth),       counted("seventh")};
    CountedString before[6];
    memcpy(before, in, sizeof in);
    memset(reply, 0x77, sizeof *reply);
    answer(reply, &in[0], &in[1], &in[2], &in[3], &in[4], &in[5]);
    CHECK(memcmp(before, in, sizeof in) == 0);
    CHECK(reply->length != 0x77); /* written on every call */
}

int main(void)
{
    /* The plug-in spaces a reading's first line from its last release, or
     * from its load where there was none, not from the request. */
    const double before_load = now_seconds();
    void* library = dlopen(BIOCOMPAT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", BIOCOMPAT_LIBRARY, dlerror());
        return 1;
    }
    AnswerFunction answer;
    *(void**)&answer = dlsym(library, "Answer");
    if (answer == NULL) {
        fprintf(stderr, "no Answer in %s\n", BIOCOMPAT_LIBRARY);
        return 1;
    }
    CHECK(dlsym(library, "PluginLoad") == NULL);

    CountedString reply;
    call(answer, &reply, "", "", "", "");
    CHECK(reply.length == 0);
    call(answer, &reply, "!CP", "#chan", "bob", "bob@host");
    CHECK(reply_starts_with(&reply, "PRIVMSG #chan :\xcf\xf0\xe8\xec\xe5\xf0: ")); /* "Пример: " */

    /* The example request, then idle calls every 50 ms as a host makes them.
     * A line came between the last call that returned nothing and the call
     * that returned it; so the time from the quiet call before one line (or
     * from before the load, for the first) to the call that returns the next
     * is never shorter than the plug-in's own gap between the two, however
     * late a busy machine makes the calls. On such a machine more than 2 s
     * may pass from the load to the request, and the first line then comes
     * at the first idle call. */
    double quiet_before_last = before_load;
    call(answer, &reply, "!CP 11.11.1981 12.12.1980", "#chan", "bob", "bob@host");
    CHECK(reply.length == 0);
    call(answer, &reply, "!cp 01.01.2000 01.01.2000", "#chan", "carol", "carol@host");
    CHECK(reply_starts_with(&reply, "NOTICE carol :"));

    const char* expected[3] = {
        "PRIVMSG #chan :\x03"
        "10\xd1\xee\xe2\xec\xe5\xf1\xf2\xe8\xec\xee\xf1\xf2\xfc: \x03"
        "04\xf4\xe8\xe7\xe8\xf7\xe5\xf1\xea\xe0\xff=80,06%\x03"
        "10, \x03"
        "03\xfd\xec\xee\xf6\xe8\xee\xed\xe0\xeb\xfc\xed\xe0\xff=49,95%\x03"
        "10, \x03"
        "11\xe8\xed\xf2\xe5\xeb\xeb\xe5\xea\xf2\xf3\xe0\xeb\xfc\xed\xe0\xff=85,76%\x03"
        "10, \x03"
        "13\xe8\xed\xf2\xf3\xe8\xf2\xe8\xe2\xed\xe0\xff=62,46%\x03",
        "PRIVMSG #chan :\x03"
        "10\xc8\xe4\xe5\xe0\xeb\xfc\xed\xe0\xff ", /* "Идеальная " */
        "PRIVMSG #chan :\x03"
        "10\xcc\xf3\xe6\xf7\xe8\xed\xe0 ", /* "Мужчина " */
    };
    int released = 0;
    double quiet = quiet_before_last;
    const double deadline = now_seconds() + 15;
    while (now_seconds() < deadline) {
        struct timespec tick = {0, 50 * 1000 * 1000};
        nanosleep(&tick, NULL);
        const double called = now_seconds();
        call(answer, &reply, "", "", "", "");
        if (reply.length == 0) {
            quiet = called;
            continue;
        }
        CHECK(now_seconds() - quiet_before_last > 2.0);
        quiet_before_last = quiet;
        if (released == 0) CHECK(reply_is(&reply, expected[0]));
        if (released == 1 || released == 2) CHECK(reply_starts_with(&reply, expected[released]));
        if (++released == 3) break;
    }
    CHECK(released == 3);

    /* The reset call comes more than 2 s after the last line; then a new
     * request is accepted again. */
    int reset = 0;
    while (!reset && now_seconds() < deadline + 3) {
        struct timespec tick = {0, 50 * 1000 * 1000};
        nanosleep(&tick, NULL);
        call(answer, &reply, "!CP 01.01.2000 01.01.2000", "#chan", "bob", "");
        CHECK(reply.length == 0 || reply_starts_with(&reply, "NOTICE bob :"));
        call(answer, &reply, "!CP 01.01.2000 01.01.2000", "#chan", "bob", "bob@host");
        reset = reply.length == 0;
    }
    CHECK(reset);

    dlclose(library);
    if (failures == 0) printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
