/* The driver's C interface as a host in C uses it, compiled as C, with the
 * built plug-in. Its own clock paces a reading (a little over 2 s a line),
 * so the cases that read take real seconds; they wait for lines, with a
 * bound on the number of calls, never on time.
 *   driver_test CASE    CASE: bad_open, example_reading, network_stopped,
 *                       ranked_senders */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "hosts/driver/driver.h"
#include "support/c_checks.h"

enum { MAX_LINES = 8 };

struct taken {
    int count;
    char route[MAX_LINES][BIOCOMPAT_DRIVER_LINE_MAX];
    char line[MAX_LINES][BIOCOMPAT_DRIVER_LINE_MAX];
    int role[MAX_LINES];
};

/* Every line the driver holds, in order. */
static void take_all(biocompat_driver* driver, struct taken* out)
{
    char route[BIOCOMPAT_DRIVER_LINE_MAX], line[BIOCOMPAT_DRIVER_LINE_MAX];
    int role = -1;
    while (biocompat_driver_take_line(driver, route, sizeof route, line, sizeof line, &role)) {
        if (out->count == MAX_LINES) {
            fprintf(stderr, "more lines than %d: %s\n", MAX_LINES, line);
            ++failures;
            continue;
        }
        strcpy(out->route[out->count], route);
        strcpy(out->line[out->count], line);
        out->role[out->count] = role;
        ++out->count;
    }
}

static void sleep_until(long long at_ms)
{
    const long long left = at_ms - biocompat_driver_now();
    if (left <= 0) return;
    struct timespec pause = {.tv_sec = left / 1000, .tv_nsec = (left % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* The host's loop: the idle call whenever the driver asks for one, until it
 * asks for none or out holds want lines; every reading line reported sent
 * at once. At most calls idle calls. */
static void run_until(biocompat_driver* driver, struct taken* out, int want, int calls)
{
    long long at = 0;
    for (int call = 0; call < calls && out->count < want && biocompat_driver_next_call(driver, &at); ++call) {
        sleep_until(at);
        biocompat_driver_idle(driver, -1);
        const int before = out->count;
        take_all(driver, out);
        for (int i = before; i < out->count; ++i)
            if (out->role[i] == BIOCOMPAT_LINE_READING) biocompat_driver_line_sent(driver, -1);
    }
}

static biocompat_driver* open_plugin(const char* settings)
{
    char error[BIOCOMPAT_DRIVER_LINE_MAX] = "";
    biocompat_driver* driver = biocompat_driver_open(BIOCOMPAT_PLUGIN, settings, error, sizeof error);
    if (driver == NULL) fprintf(stderr, "cannot open %s: %s\n", BIOCOMPAT_PLUGIN, error);
    return driver;
}

static const char* const example = "!cp 11.11.1981 12.12.1980";
/* The example reading's lines, as far as no locale changes them. */
static const char* const reading[3] = {
    "PRIVMSG #chan :\x03"
    "10Совместимость: \x03"
    "04физическая=",
    "PRIVMSG #chan :\x03"
    "10Идеальная совместимость физических ритмов. Женщину мало привлекает этот "
    "мужчина в душевном плане.",
    "PRIVMSG #chan :\x03"
    "10Мужчина использует максимум услилий, чтобы завоевать такую женщину, ее же "
    "может привлекать ум мужчины или его длинный язык. Существует понимание друг друга на "
    "бессознательном уровне."};

static int bad_open(void)
{
    char error[BIOCOMPAT_DRIVER_LINE_MAX] = "";
    CHECK(biocompat_driver_open("/nonexistent/libbiocompat.so", NULL, error, sizeof error) == NULL);
    CHECK(strstr(error, "/nonexistent/libbiocompat.so") != NULL);
    /* A setting it does not know, or a value that is no number. */
    error[0] = '\0';
    CHECK(biocompat_driver_open(BIOCOMPAT_PLUGIN, "cooldown=60", error, sizeof error) == NULL);
    CHECK(strstr(error, "cooldown") != NULL);
    error[0] = '\0';
    CHECK(biocompat_driver_open(BIOCOMPAT_PLUGIN, "wait_seconds=two", error, sizeof error) == NULL);
    CHECK(strstr(error, "wait_seconds") != NULL);
    /* An error cut to the room given, still ended. */
    char small[8];
    memset(small, 'x', sizeof small);
    CHECK(biocompat_driver_open("/nonexistent/libbiocompat.so", NULL, small, sizeof small) == NULL);
    CHECK(memchr(small, '\0', sizeof small) != NULL);
    /* Null arguments are refused, not followed. */
    CHECK(biocompat_driver_message(NULL, -1, "net", "#chan", "bob", NULL, NULL, example) == BIOCOMPAT_ERROR);
    return failures;
}

static int example_reading(void)
{
    biocompat_driver* driver = open_plugin("reports_sent=1");
    if (driver == NULL) return 1;
    CHECK(biocompat_driver_message(driver, -1, "net", "#chan", "bob", "bob@host", NULL, "hello") ==
          BIOCOMPAT_CHAT);
    CHECK(biocompat_driver_message(driver, -1, "net", "#chan", "bob", "bob@host", NULL, example) ==
          BIOCOMPAT_READING_BEGUN);
    struct taken out = {0};
    take_all(driver, &out); /* the first line may come with the message */
    for (int i = 0; i < out.count; ++i)
        if (out.role[i] == BIOCOMPAT_LINE_READING) biocompat_driver_line_sent(driver, -1);
    /* A second asker meanwhile is told to wait, in private. */
    CHECK(biocompat_driver_message(driver, -1, "net", "#chan", "carl", "carl@host", NULL, example) ==
          BIOCOMPAT_BUSY);
    run_until(driver, &out, 4, 400);
    CHECK(out.count >= 4);
    int read = 0, notices = 0;
    for (int i = 0; i < out.count; ++i) {
        CHECK(strcmp(out.route[i], "net") == 0);
        if (out.role[i] == BIOCOMPAT_LINE_BUSY_NOTICE) {
            ++notices;
            CHECK(strncmp(out.line[i], "NOTICE carl :", 13) == 0);
        } else if (read < 3) {
            CHECK(out.role[i] == BIOCOMPAT_LINE_READING);
            CHECK(strncmp(out.line[i], reading[read], strlen(reading[read])) == 0);
            if (read > 0) CHECK(strcmp(out.line[i], reading[read]) == 0);
            ++read;
        }
    }
    CHECK(read == 3);
    CHECK(notices == 1);
    if (failures)
        for (int i = 0; i < out.count; ++i)
            fprintf(stderr, "line %d (%d): %s\n", i, out.role[i], out.line[i]);
    biocompat_driver_close(driver);
    return failures;
}

static int network_stopped(void)
{
    biocompat_driver* driver = open_plugin(NULL);
    if (driver == NULL) return 1;
    /* A reply not yet taken goes nowhere once its network stops. */
    CHECK(biocompat_driver_message(driver, -1, "a", "#chan", "bob", "bob@host", NULL, "!cp") ==
          BIOCOMPAT_ANSWERED);
    biocompat_driver_network_stopped(driver, "a");
    struct taken out = {0};
    take_all(driver, &out);
    CHECK(out.count == 0);
    /* A reading on "a" cut after its first line: nothing more goes there. */
    CHECK(biocompat_driver_message(driver, -1, "a", "#chan", "bob", "bob@host", NULL, example) ==
          BIOCOMPAT_READING_BEGUN);
    run_until(driver, &out, 1, 400);
    CHECK(out.count == 1);
    biocompat_driver_network_stopped(driver, "a");
    run_until(driver, &out, 2, 400);
    CHECK(out.count == 1);
    CHECK(biocompat_driver_next_call(driver, NULL) == 0); /* the plug-in gave all it held */
    /* The plug-in is free again: a request from "b" is read there. */
    CHECK(biocompat_driver_message(driver, -1, "b", "#chan", "carl", "carl@host", NULL, example) ==
          BIOCOMPAT_READING_BEGUN);
    run_until(driver, &out, 4, 400);
    CHECK(out.count == 4);
    if (out.count != 4)
        for (int i = 0; i < out.count; ++i)
            fprintf(stderr, "line %d (%s): %s\n", i, out.route[i], out.line[i]);
    for (int i = 1; i < out.count; ++i) {
        CHECK(strcmp(out.route[i], "b") == 0);
        CHECK(strncmp(out.line[i], reading[i - 1], strlen(reading[i - 1])) == 0);
    }
    biocompat_driver_close(driver);
    return failures;
}

/* Who waits is ranked by what the host says of them: carl, voiced in the
 * channel he asks in, asks after bob, who is in no channel shared with the
 * host, and is read first. */
static int ranked_senders(void)
{
    biocompat_driver* driver = open_plugin(NULL);
    if (driver == NULL) return 1;
    const long long now = biocompat_driver_now();
    CHECK(biocompat_driver_message_from(driver, -1, "net", "#chan", "ann", "ann@a", NULL, example, 0,
                                        BIOCOMPAT_SINCE_JOINED) == BIOCOMPAT_READING_BEGUN);
    CHECK(biocompat_driver_message_from(driver, -1, "net", "bot", "bob", "bob@b", NULL, example, 0,
                                        BIOCOMPAT_IN_NO_CHANNEL) == BIOCOMPAT_BUSY);
    CHECK(biocompat_driver_message_from(driver, -1, "net", "#carl", "carl", "carl@c", NULL, example, 1,
                                        now) == BIOCOMPAT_BUSY);
    struct taken out = {0};
    take_all(driver, &out);
    /* ann's three lines, then the first line of the next reading. */
    int next = -1;
    for (int calls = 0; calls < 20 && next < 0; ++calls) {
        run_until(driver, &out, out.count + 1, 400);
        for (int i = 0, lines = 0; i < out.count && next < 0; ++i)
            if (out.role[i] == BIOCOMPAT_LINE_READING && ++lines == 4) next = i;
    }
    CHECK(next >= 0);
    if (next >= 0) CHECK(strncmp(out.line[next], "PRIVMSG #carl :", 15) == 0);
    if (failures)
        for (int i = 0; i < out.count; ++i)
            fprintf(stderr, "line %d (%d): %s\n", i, out.role[i], out.line[i]);
    biocompat_driver_close(driver);
    return failures;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s bad_open|example_reading|network_stopped|ranked_senders\n", argv[0]);
        return 2;
    }
    if (strcmp(argv[1], "bad_open") == 0) return bad_open() != 0;
    if (strcmp(argv[1], "example_reading") == 0) return example_reading() != 0;
    if (strcmp(argv[1], "network_stopped") == 0) return network_stopped() != 0;
    if (strcmp(argv[1], "ranked_senders") == 0) return ranked_senders() != 0;
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
}
