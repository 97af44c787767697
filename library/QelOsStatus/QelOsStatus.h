// English sentences for the status codes of the platform services the system reports in its
// log messages. Pure lookup: no state, no locks, any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *QelOsStatus__moduleDetails;

// The message of a known code, otherwise the code as four characters between apostrophes when
// all four bytes are printable, else in decimal. A new malloc'd text the caller frees; never NULL.
char *QelOsStatus_getText(int32_t code);

#ifdef __cplusplus
}
#endif
