/* A host built against an installed biocompat: the header from the package,
 * the plug-in loaded from the path the package names (BIOCOMPAT_PLUGIN). */
#include <biocompat/answer.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static CountedString counted(const char* text)
{
    CountedString s;
    s.length = (unsigned char)strlen(text);
    memcpy(s.text, text, s.length);
    return s;
}

int main(void)
{
    void* library = dlopen(BIOCOMPAT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", BIOCOMPAT_PLUGIN, dlerror());
        return 1;
    }
    AnswerFunction answer;
    *(void**)&answer = dlsym(library, "Answer");
    if (answer == NULL) {
        fprintf(stderr, "no Answer in %s\n", BIOCOMPAT_PLUGIN);
        return 1;
    }
    /* A bare command word is answered at once with the usage line. */
    CountedString reply, text = counted("!CP"), destination = counted("#chan"), sender = counted("bob"),
                         empty = counted(""), sixth = counted("bob@host");
    answer(&reply, &text, &destination, &sender, &empty, &sixth, &empty);
    const char* expected = "PRIVMSG #chan :";
    if (reply.length < strlen(expected) || memcmp(reply.text, expected, strlen(expected)) != 0) {
        fprintf(stderr, "unexpected reply: %.*s\n", (int)reply.length, reply.text);
        return 1;
    }
    printf("%s: %.*s\n", BIOCOMPAT_PLUGIN, (int)reply.length, reply.text);
    dlclose(library);
    return 0;
}
