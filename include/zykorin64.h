/* The one entry point of libZykorin64.so.
 *
 * marshall() takes one serialized request in `buffer` and writes the reply over it, from
 * offset 0; bytes behind the reply are left as they were. `length` is the size of the whole
 * buffer, at least 12. A reply longer than `length` is kept by the library and a short retry
 * note with its id and size comes back instead, to be collected with a larger buffer.
 *
 * Results: 0 done, 1 no buffer but a non-zero length, 2 length below 12, 3 no dispatcher,
 * 4 an unknown exception, 5 a standard exception. marshall(NULL, 0) releases every session
 * and kept reply; the next call starts afresh.
 *
 * Calls may come from any thread; they are served one at a time.
 *
 * The envelopes, the fields and every opcode of the "QDX1" service are described in
 * docs/api.md of the library's sources. */
#ifndef ZYKORIN64_H
#define ZYKORIN64_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZYK_EXPORT __attribute__((visibility("default")))
#else
#define ZYK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

ZYK_EXPORT uint32_t marshall(uint8_t* buffer, uint32_t length);

typedef uint32_t (*ZykMarshallFn)(uint8_t* buffer, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
