/*
 * biocompat: the plug-in's whole boundary with its host.
 *
 * A host calls Answer once for every chat event and, about twenty times a
 * second, on idle. Every argument points to a 256-byte counted string: one
 * length byte (0 to 255), then that many characters in Windows-1251, no
 * terminator. The plug-in reads length + 1 bytes of each input, never writes
 * an input, and writes Reply on every call: one IRC protocol line without its
 * line end, or the empty string when nothing is to be sent.
 *
 * Valid C and C++.
 */
#ifndef BIOCOMPAT_ANSWER_H
#define BIOCOMPAT_ANSWER_H

#if defined(_WIN32)
#define BIOCOMPAT_CALL __stdcall
#else
#define BIOCOMPAT_CALL
#endif

#if defined(BIOCOMPAT_BUILDING_PLUGIN) && !defined(_WIN32)
#define BIOCOMPAT_EXPORT __attribute__((visibility("default")))
#else
/* On Windows the export and its plain name come from the module definition. */
#define BIOCOMPAT_EXPORT
#endif

typedef struct CountedString {
    unsigned char length;
    char text[255];
} CountedString;

#ifdef __cplusplus
static_assert(sizeof(CountedString) == 256, "a counted string is a 256-byte buffer");
extern "C" {
#else
_Static_assert(sizeof(CountedString) == 256, "a counted string is a 256-byte buffer");
#endif

/* Sixth must be blank (nothing but bytes at or below 32) on idle calls and
 * non-blank on chat events; Fifth and Seventh are never looked at. */
BIOCOMPAT_EXPORT void BIOCOMPAT_CALL Answer(CountedString* reply, const CountedString* text,
                                            const CountedString* destination, const CountedString* sender,
                                            const CountedString* fifth, const CountedString* sixth,
                                            const CountedString* seventh);

/* The type a host resolves "Answer" to. */
typedef void(BIOCOMPAT_CALL* AnswerFunction)(CountedString*, const CountedString*, const CountedString*,
                                             const CountedString*, const CountedString*, const CountedString*,
                                             const CountedString*);

#ifdef __cplusplus
}
#endif

#endif /* BIOCOMPAT_ANSWER_H */
