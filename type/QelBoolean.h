// The boolean value: 0 or 1 in an unsigned 64-bit word (8 bytes wherever it is stored), under
// the type contract. Keeps no state, no locks. Depends on json-c, the text module and the
// boolean list (allowed values).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

typedef uint64_t QelBoolean;

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelBoolean_struct *QelList_QelBoolean;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *QelBoolean__moduleDetails;

QelBoolean QelBoolean_makeFromJson(struct json_object *js);  // NULL gives false
struct json_object *QelBoolean_getJson(const QelBoolean value);
char *QelBoolean_getSummary(const QelBoolean value);
QelBoolean QelBoolean_makeFromString(const char *str);
char *QelBoolean_getString(const QelBoolean value);
void QelBoolean_retain(QelBoolean value);
void QelBoolean_release(QelBoolean value);
bool QelBoolean_areEqual(const QelBoolean value1, const QelBoolean value2);
bool QelBoolean_isLessThan(const QelBoolean value1, const QelBoolean value2);

// A new list holding false, then true.
QelList_QelBoolean QelBoolean_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
