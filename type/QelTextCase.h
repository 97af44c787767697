// Text case: how QelText_changeCase changes a text (lower, upper, each word, each sentence).
// A plain 32-bit enumeration under the type contract; keys and summaries come from one table.
// No state, no locks. Depends on json-c and the text case list.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelTextCase_struct *QelList_QelTextCase;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t
{
    QelTextCase_LowercaseAll = 0,
    QelTextCase_UppercaseAll = 1,
    QelTextCase_UppercaseFirstLetterWord = 2,
    QelTextCase_UppercaseFirstLetterSentence = 3,
} QelTextCase;

extern const char *QelTextCase__moduleDetails;

QelTextCase QelTextCase_makeFromJson(struct json_object *js);  // fallback: sentence case
struct json_object *QelTextCase_getJson(const QelTextCase value);
char *QelTextCase_getSummary(const QelTextCase value);
QelTextCase QelTextCase_makeFromString(const char *valueText);
char *QelTextCase_getString(const QelTextCase value);
QelList_QelTextCase QelTextCase_getAllowedValues(void);
void QelTextCase_retain(QelTextCase value);
void QelTextCase_release(QelTextCase value);

#ifdef __cplusplus
}
#endif
