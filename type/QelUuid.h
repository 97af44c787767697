// The UUID value (RFC 4122): 16 bytes in the byte order of the string form, made by libuuid's
// random generator. A plain record without equality or order. No state, no locks.
// Depends on json-c, libuuid and the text type (summaries).
#pragma once

#include <stdint.h>

#include <json-c/json.h>

typedef const struct QelList_QelUuid_struct *QelList_QelUuid;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
    uint8_t bytes[16];
    uint8_t filler[42];  // carries nothing; zeroed when read from JSON
} QelUuid;

extern const char *QelUuid__moduleDetails;

QelUuid QelUuid_make(void);
QelUuid QelUuid_makeFromJson(struct json_object *js);
struct json_object *QelUuid_getJson(const QelUuid value);
char *QelUuid_getSummary(const QelUuid value);
QelUuid QelUuid_makeFromString(const char *valueText);
char *QelUuid_getString(const QelUuid value);
void QelUuid_retain(QelUuid value);
void QelUuid_release(QelUuid value);

#ifdef __cplusplus
}
#endif
