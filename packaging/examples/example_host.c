/* A complete host of the biocompat plug-in, in C: each line typed (UTF-8) is
 * a chat message from "you" in #example; the plug-in's answer lines are
 * printed (UTF-8, IRC colour codes and all) as it releases them, one every
 * two seconds or so. Ctrl-D ends it once the last answer is out.
 *
 * Build it against the installed package:
 *   cc -Wall $(pkg-config --cflags biocompat) \
 *      -DBIOCOMPAT_PLUGIN="\"$(pkg-config --variable=plugin biocompat)\"" \
 *      example_host.c -o example_host -ldl
 * and try: printf '!cp 11.11.1981 12.12.1980\n' | ./example_host */
#include <biocompat/answer.h>

#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* TEXT in the encoding FROM, written to OUT in TO: its length. What does not
 * fit in SIZE bytes is cut at a character, what has no equivalent is '?'. */
static size_t convert(const char* to, const char* from, const char* text, size_t length, char* out,
                      size_t size)
{
    iconv_t converter = iconv_open(to, from);
    char* in = (char*)text;
    char* put = out;
    size_t in_left = length, out_left = size;
    while (in_left > 0 && iconv(converter, &in, &in_left, &put, &out_left) == (size_t)-1) {
        if (errno != EILSEQ || out_left == 0) break; /* E2BIG or EINVAL: the rest does not fit or is cut */
        *put++ = '?', --out_left;
        ++in, --in_left;
    }
    iconv_close(converter);
    return (size_t)(put - out);
}

/* UTF-8 in, a counted string in Windows-1251 for the plug-in. */
static void to_plugin(const char* text, size_t length, CountedString* out)
{
    out->length = (unsigned char)convert("WINDOWS-1251", "UTF-8", text, length, out->text, sizeof out->text);
}

/* A reply in Windows-1251 out, as a line of UTF-8 (up to two bytes a character). */
static void print_reply(const CountedString* reply)
{
    char shown[2 * sizeof reply->text];
    const size_t length = convert("UTF-8", "WINDOWS-1251", reply->text, reply->length, shown, sizeof shown);
    printf("%.*s\n", (int)length, shown);
    fflush(stdout);
}

static long long now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : BIOCOMPAT_PLUGIN;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "example_host: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    AnswerFunction answer;
    *(void**)&answer = dlsym(library, "Answer");
    if (answer == NULL) {
        fprintf(stderr, "example_host: no Answer in %s\n", path);
        return 1;
    }
    CountedString reply, text, channel, nick, user_host, empty = {0};
    to_plugin("#example", 8, &channel);
    to_plugin("you", 3, &nick);
    to_plugin("you@example.host", 16, &user_host); /* non-blank: a chat event */

    char line[1024];
    size_t have = 0;
    int input_open = 1;
    long long last_release = now_ms(); /* at load, as the plug-in counts it */
    for (;;) {
        /* An idle call every 50 ms; a line typed is a chat event at once. */
        struct pollfd waiting = {STDIN_FILENO, POLLIN, 0};
        if (input_open && poll(&waiting, 1, 50) > 0) {
            const ssize_t got = read(STDIN_FILENO, line + have, sizeof line - 1 - have);
            if (got <= 0) input_open = 0;
            have += got > 0 ? (size_t)got : 0;
            char* end;
            while ((end = memchr(line, '\n', have)) != NULL ||
                   (have > 0 && (!input_open || have == sizeof line - 1))) {
                const size_t length = end ? (size_t)(end - line) : have;
                to_plugin(line, length, &text);
                answer(&reply, &text, &channel, &nick, &empty, &user_host, &empty);
                if (reply.length > 0) print_reply(&reply); /* a usage line comes at once */
                const size_t used = end ? length + 1 : length;
                memmove(line, line + used, have - used);
                have -= used;
            }
        } else if (!input_open) {
            poll(NULL, 0, 50);
        }
        answer(&reply, &empty, &empty, &empty, &empty, &empty, &empty); /* idle: Sixth blank */
        if (reply.length > 0) {
            print_reply(&reply);
            last_release = now_ms();
        } else if (!input_open && now_ms() - last_release > 2100) {
            break; /* nothing more than 2100 ms after the last line: the queue is empty */
        }
    }
    dlclose(library);
    return 0;
}
