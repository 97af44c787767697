// The font description: name, point size, underline, colour, alignment, character and line
// spacing. A record passed by value whose one heap member, the name, its holder retains.
// No state, no locks. Depends on the text, real, boolean, colour and alignment types.
#pragma once

#include <stdbool.h>

#include <json-c/json.h>

#include "type/QelColor.h"
#include "type/QelHorizontalAlignment.h"
#include "type/QelText.h"
#include "type/QelBoolean.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
    QelText fontName;  // NULL when none is chosen
    QelReal pointSize;
    QelBoolean underline;
    QelColor color;  // alpha not multiplied in
    QelHorizontalAlignment alignment;
    QelReal characterSpacing;  // factor on the font's own spacing
    QelReal lineSpacing;
} QelFont;

extern const char *QelFont__moduleDetails;

// The name is stored without taking a reference.
QelFont QelFont_make(QelText fontName, QelReal pointSize, QelBoolean underline, QelColor color,
                     QelHorizontalAlignment alignment, QelReal characterSpacing, QelReal lineSpacing);
QelFont QelFont_makeDefault(void);

QelFont QelFont_makeFromJson(struct json_object *js);
struct json_object *QelFont_getJson(const QelFont value);
char *QelFont_getSummary(const QelFont value);
QelFont QelFont_makeFromString(const char *valueText);
char *QelFont_getString(const QelFont value);
bool QelFont_areEqual(const QelFont a, const QelFont b);
bool QelFont_isLessThan(const QelFont a, const QelFont b);
void QelFont_retain(QelFont value);
void QelFont_release(QelFont value);

#ifdef __cplusplus
}
#endif
