/* A host built against the installed driver: the header and the library
 * from the package, the plug-in the driver finds beside itself. */
#include <biocompat/driver.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    char error[BIOCOMPAT_DRIVER_LINE_MAX] = "";
    biocompat_driver* driver = biocompat_driver_open(NULL, NULL, error, sizeof error);
    if (driver == NULL) {
        fprintf(stderr, "cannot open the driver: %s\n", error);
        return 1;
    }
    /* A bare command word is answered at once with the usage line. */
    const int outcome = biocompat_driver_message(driver, -1, "net", "#chan", "bob", "bob@host", NULL, "!CP");
    char route[BIOCOMPAT_DRIVER_LINE_MAX], line[BIOCOMPAT_DRIVER_LINE_MAX];
    int role = -1;
    if (outcome != BIOCOMPAT_ANSWERED ||
        !biocompat_driver_take_line(driver, route, sizeof route, line, sizeof line, &role) ||
        strncmp(line, "PRIVMSG #chan :", 15) != 0 || strcmp(route, "net") != 0 ||
        role != BIOCOMPAT_LINE_REPLY) {
        fprintf(stderr, "unexpected answer (outcome %d): %s\n", outcome, line);
        return 1;
    }
    printf("driver: %s\n", line);
    biocompat_driver_close(driver);
    return 0;
}
