/* The biocompat driver for hosts in any language: it loads the plug-in and
 * makes every call of it, keeps the idle schedule and the waiting list, knows
 * whose reading is under way and gives the lines to send, each with the
 * connection it goes out on. A host feeds it the messages meant for the
 * plug-in, calls it when it asks to be called, sends what it gives, and
 * reports each line of a reading once it has gone out.
 *
 * Text is UTF-8 (a message that is not passes to the plug-in as it stands).
 * Times are milliseconds on a monotonic clock of the host's choosing, the
 * same clock for every call; a negative time means "now" on the driver's own
 * monotonic clock. One thread at a time. Valid in C and C++. */
#ifndef BIOCOMPAT_DRIVER_H
#define BIOCOMPAT_DRIVER_H

#include <stddef.h>

#if defined(__GNUC__)
#define BIOCOMPAT_DRIVER_API __attribute__((visibility("default")))
#else
#define BIOCOMPAT_DRIVER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct biocompat_driver biocompat_driver;

/* Room for any line or error the driver writes, with its final NUL. */
#define BIOCOMPAT_DRIVER_LINE_MAX 1024

/* What became of a message (biocompat_driver_message). */
enum {
    BIOCOMPAT_CHAT = 0,          /* not a request */
    BIOCOMPAT_ANSWERED = 1,      /* a request answered with one line: a usage or date error */
    BIOCOMPAT_READING_BEGUN = 2, /* a request that began a reading */
    BIOCOMPAT_BUSY = 3,          /* a request told to wait; it waits its turn */
    BIOCOMPAT_ERROR = -1         /* a null argument */
};

/* What a line is (biocompat_driver_take_line). */
enum { BIOCOMPAT_LINE_REPLY = 0, BIOCOMPAT_LINE_BUSY_NOTICE = 1, BIOCOMPAT_LINE_READING = 2 };

/* Loads the plug-in at plugin_path (NULL or "": the one installed beside this
 * library) from a sealed copy in memory. settings: NULL, or lines of
 * "key=value": reports_sent=1 (the host calls biocompat_driver_line_sent;
 * the next line of a reading is asked for only then, and 2.05 s later),
 * wait_seconds=120 (how long a request waits at most), cooldown_seconds=60,
 * most_waiting=64 (requests kept at most, within the wait), prefer_accounts=1,
 * settled_minutes=5 (how long a sender must have been in a channel shared
 * with the host to go before newcomers; see biocompat_driver_message_from).
 * NULL on failure, with the reason in error (if given). */
BIOCOMPAT_DRIVER_API biocompat_driver* biocompat_driver_open(const char* plugin_path, const char* settings,
                                                             char* error, size_t error_size);
BIOCOMPAT_DRIVER_API void biocompat_driver_close(biocompat_driver* driver);

/* One ISUPPORT token of route's network, such as "CASEMAPPING" "ascii" or
 * "CHANTYPES" "#": how its names fold and which are channels. */
BIOCOMPAT_DRIVER_API void biocompat_driver_network(biocompat_driver* driver, const char* route,
                                                   const char* key, const char* value);
/* A channel or private message meant for the plug-in, from route (the host's
 * name for the connection). destination: the channel, or the host's own nick;
 * user_host and account may be NULL or "". Its lines wait for take_line. */
BIOCOMPAT_DRIVER_API int biocompat_driver_message(biocompat_driver* driver, long long now_ms,
                                                  const char* route, const char* destination,
                                                  const char* nick, const char* user_host,
                                                  const char* account, const char* text);
/* In biocompat_driver_message_from: since before the host joined, and in
 * no channel shared with the host (or not known). */
#define BIOCOMPAT_SINCE_JOINED (-9223372036854775807LL - 1)
#define BIOCOMPAT_IN_NO_CHANNEL 9223372036854775807LL
/* The same as biocompat_driver_message, with what the host knows of the
 * sender in the channels it shares with them, by which the waiting list
 * ranks them: voiced, 1 if they have voice or more in one of them;
 * in_channel_since_ms, since when they have been in one (the longest, on the
 * clock of now_ms: the driver's own when now_ms is negative),
 * BIOCOMPAT_SINCE_JOINED when they were there as the host joined, or
 * BIOCOMPAT_IN_NO_CHANNEL. */
BIOCOMPAT_DRIVER_API int biocompat_driver_message_from(biocompat_driver* driver, long long now_ms,
                                                       const char* route, const char* destination,
                                                       const char* nick, const char* user_host,
                                                       const char* account, const char* text, int voiced,
                                                       long long in_channel_since_ms);
/* The call the driver asked for (biocompat_driver_next_call). */
BIOCOMPAT_DRIVER_API void biocompat_driver_idle(biocompat_driver* driver, long long now_ms);
/* 1 and *at_ms: call biocompat_driver_idle then (it may be in the past);
 * 0: nothing is due until the next message. */
BIOCOMPAT_DRIVER_API int biocompat_driver_next_call(const biocompat_driver* driver, long long* at_ms);
/* The next line to send: 1, with the line (raw IRC, UTF-8, no CR LF) and its
 * route written NUL-terminated, and *role if given; 0 when none is left. A
 * buffer too small for the line gets nothing, and the line is dropped: give
 * BIOCOMPAT_DRIVER_LINE_MAX. */
BIOCOMPAT_DRIVER_API int biocompat_driver_take_line(biocompat_driver* driver, char* route, size_t route_size,
                                                    char* line, size_t line_size, int* role);
/* A line of a reading that take_line gave has gone out to the server. */
BIOCOMPAT_DRIVER_API void biocompat_driver_line_sent(biocompat_driver* driver, long long now_ms);
/* route stops (disconnected, unloaded): nothing more goes there, and its
 * waiting requests are forgotten. */
BIOCOMPAT_DRIVER_API void biocompat_driver_network_stopped(biocompat_driver* driver, const char* route);
/* Requests waiting their turn. */
BIOCOMPAT_DRIVER_API size_t biocompat_driver_waiting(biocompat_driver* driver, long long now_ms);
/* The driver's own monotonic clock, in milliseconds: the time a negative
 * now_ms stands for, and the clock of biocompat_driver_next_call for a host
 * that passes -1. */
BIOCOMPAT_DRIVER_API long long biocompat_driver_now(void);
/* 1 if the plug-in takes text (UTF-8) for one of its requests, by its own
 * rules (formatting stripped first), else 0: for a host that must tell its
 * own command handling to leave such a message alone. */
BIOCOMPAT_DRIVER_API int biocompat_driver_is_request(const char* text);

#ifdef __cplusplus
}
#endif

#endif /* BIOCOMPAT_DRIVER_H */
