/* A host that ends without unloading the plug-in, a reading still queued:
 * the process exits through the library's unload notification and must end
 * cleanly, with status 0. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "answer.h"
#include "counted_strings.h"

int main(void)
{
    void* library = dlopen(BIOCOMPAT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", BIOCOMPAT_LIBRARY, dlerror());
        return 2;
    }
    AnswerFunction answer;
    *(void**)&answer = dlsym(library, "Answer");
    if (answer == NULL) return 2;

    CountedString reply;
    const CountedString text = counted("!CP 11.11.1981 12.12.1980"), destination = counted("#chan"),
                        sender = counted("bob"), fifth = counted("PRIVMSG"),
                        sixth = counted("bob@example.org"), seventh = counted("");
    answer(&reply, &text, &destination, &sender, &fifth, &sixth, &seventh);
    if (reply.length != 0) return 2; /* the request must have been queued */
    return 0;                        /* no dlclose: the process exit unloads it */
}
