// Horizontal alignment of text lines within a font and in rendered text.
// A plain 32-bit enumeration under the type contract; keys and summaries come from one table.
// No state, no locks. Depends on json-c and its list type.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelHorizontalAlignment_struct *QelList_QelHorizontalAlignment;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t
{
    QelHorizontalAlignment_Left = 0,
    QelHorizontalAlignment_Center = 1,
    QelHorizontalAlignment_Right = 2,
} QelHorizontalAlignment;

extern const char *QelHorizontalAlignment__moduleDetails;

QelHorizontalAlignment QelHorizontalAlignment_makeFromJson(struct json_object *js);  // fallback: value 0
struct json_object *QelHorizontalAlignment_getJson(const QelHorizontalAlignment value);
char *QelHorizontalAlignment_getSummary(const QelHorizontalAlignment value);
QelHorizontalAlignment QelHorizontalAlignment_makeFromString(const char *valueText);
char *QelHorizontalAlignment_getString(const QelHorizontalAlignment value);
QelList_QelHorizontalAlignment QelHorizontalAlignment_getAllowedValues(void);
bool QelHorizontalAlignment_areEqual(const QelHorizontalAlignment a, const QelHorizontalAlignment b);
bool QelHorizontalAlignment_isLessThan(const QelHorizontalAlignment a, const QelHorizontalAlignment b);
void QelHorizontalAlignment_retain(QelHorizontalAlignment value);
void QelHorizontalAlignment_release(QelHorizontalAlignment value);

#ifdef __cplusplus
}
#endif
