// The font description; see QelFont.h. No state, no locks.
// Depends on the text, real, boolean, colour and horizontal alignment modules and json-c.
#include "type/QelFont.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelReal.h"
#include "type/QelTypeContract.h"

// Carries a font description by value, with the name as its one counted reference. Text is read
// and written through the JSON form, and reading starts from a complete font so that absent keys
// still leave every field set. Comparison works field by field in one fixed order, and the summary
// builds HTML from the parts. No maker here retains the name, so a holder calls QelFont_retain and
// later QelFont_release.
const char *QelFont__moduleDetails =
    "{ \"title\" : \"Font\", \"description\" : \"A font description: family, style, point size, underline.\", "
    "\"keywords\" : [ \"text\", \"style\", \"bold\", \"italic\", \"sans\", \"serif\", \"monospace\", \"kerning\", "
    "\"spacing\", \"double-space\", \"alignment\", \"left\", \"center\", \"right\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelBoolean\", \"QelColor\", \"QelHorizontalAlignment\", \"QelInteger\", \"QelReal\", "
    "\"QelText\" ] }";

QelFont QelFont_make(QelText fontName, QelReal pointSize, QelBoolean underline, QelColor color,
                     QelHorizontalAlignment alignment, QelReal characterSpacing, QelReal lineSpacing)
{
    QelFont font;
    // Clears any padding bytes as well as the fields; assigning the fields one by one would leave
    // the padding unset.
    memset(&font, 0, sizeof font);
    font.fontName = fontName;
    font.pointSize = pointSize;
    font.underline = underline;
    font.color = color;
    font.alignment = alignment;
    font.characterSpacing = characterSpacing;
    font.lineSpacing = lineSpacing;
    return font;
}

QelFont QelFont_makeDefault(void)
{
    // Differs from the starting point of QelFont_makeFromJson, which is 0 points and left-aligned,
    // so an empty JSON object doesn't give this font.
    return QelFont_make(nullptr, 18, false, QelColor{1, 1, 1, 1}, QelHorizontalAlignment_Center, 1, 1);
}

QelFont QelFont_makeFromJson(struct json_object *js)
{
    QelFont font = QelFont_make(nullptr, 0, false, QelColor{1, 1, 1, 1}, QelHorizontalAlignment_Left, 1, 1);
    // A NULL object has type json_type_null, so it leaves here too, with the starting values.
    if (json_object_get_type(js) != json_type_object)
        return font;
    struct json_object *o;
    // A key present with the value null goes to its reader like any other value.
    if (json_object_object_get_ex(js, "fontName", &o))
        font.fontName = QelText_makeFromJson(o);
    if (json_object_object_get_ex(js, "pointSize", &o))
        font.pointSize = QelReal_makeFromJson(o);
    if (json_object_object_get_ex(js, "underline", &o))
        font.underline = QelBoolean_makeFromJson(o);
    if (json_object_object_get_ex(js, "color", &o))
        font.color = QelColor_makeFromJson(o);
    if (json_object_object_get_ex(js, "alignment", &o))
        font.alignment = QelHorizontalAlignment_makeFromJson(o);
    if (json_object_object_get_ex(js, "characterSpacing", &o))
        font.characterSpacing = QelReal_makeFromJson(o);
    if (json_object_object_get_ex(js, "lineSpacing", &o))
        font.lineSpacing = QelReal_makeFromJson(o);
    return font;
}

struct json_object *QelFont_getJson(const QelFont value)
{
    struct json_object *js = json_object_new_object();
    json_object_object_add(js, "fontName", QelText_getJson(value.fontName));
    json_object_object_add(js, "pointSize", QelReal_getJson(value.pointSize));
    json_object_object_add(js, "underline", QelBoolean_getJson(value.underline));
    json_object_object_add(js, "color", QelColor_getJson(value.color));
    json_object_object_add(js, "alignment", QelHorizontalAlignment_getJson(value.alignment));
    json_object_object_add(js, "characterSpacing", QelReal_getJson(value.characterSpacing));
    json_object_object_add(js, "lineSpacing", QelReal_getJson(value.lineSpacing));
    return js;
}

char *QelFont_getSummary(const QelFont value)
{
    // The name is the user's text inside HTML, so it is escaped like any text summary.
    std::string name;
    if (!value.fontName)
        name = "No font";
    else
        for (const char *p = value.fontName; *p; ++p)
        {
            // Going byte by byte works for UTF-8, because no byte of a multi-byte character equals
            // one of these four ASCII characters.
            switch (*p)
            {
            case '&': name += "&amp;"; break;
            case '<': name += "&lt;"; break;
            case '>': name += "&gt;"; break;
            case '"': name += "&quot;"; break;
            default: name += *p;
            }
        }
    char *color = QelColor_getShortSummary(value.color);
    char *alignment = QelHorizontalAlignment_getSummary(value.alignment);
    // The first %g is followed by the literal letters pt, so a size of 18 prints as 18pt. The
    // underline item is an empty string when off and leaves no blank entry in the list.
    char *summary = QelText_format(
        "%s %gpt<ul><li>color %s</li>%s<li>%s-aligned</li><li>character spacing: %g</li><li>line spacing: %g</li></ul>",
        name.c_str(), value.pointSize, color, value.underline ? "<li>underlined</li>" : "", alignment,
        value.characterSpacing, value.lineSpacing);
    free(color);
    free(alignment);
    return summary;
}

QelFont QelFont_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelFont_makeFromJson);
}

char *QelFont_getString(const QelFont value)
{
    return QelType_stringFromJson(QelFont_getJson(value));
}

bool QelFont_areEqual(const QelFont a, const QelFont b)
{
    return QelText_areEqual(a.fontName, b.fontName) && QelReal_areEqual(a.pointSize, b.pointSize) &&
           a.underline == b.underline && QelColor_areEqual(a.color, b.color) && a.alignment == b.alignment &&
           QelReal_areEqual(a.characterSpacing, b.characterSpacing) && QelReal_areEqual(a.lineSpacing, b.lineSpacing);
}

namespace {
// -1 when a is less, 1 when b is less, 0 when neither (the next field decides).
template <typename T> int QelFont__order(const T &a, const T &b, bool (*isLessThan)(const T, const T))
{
    // Gets a three-way result from a less-than function alone by asking it both ways round. With
    // an ordinary numeric less-than, 12 and 18 give -1 here, 18 and 12 give 1 in the second test,
    // and 18 and 18 pass both and give 0.
    if (isLessThan(a, b))
        return -1;
    if (isLessThan(b, a))
        return 1;
    return 0;
}
}  // namespace

// The first field that differs decides: once order is -1 or 1, all later tests are skipped. With
// equal names and sizes 12 and 18, order becomes -1 and the answer is true even if a has the
// greater line spacing. Keep the fields the same as in QelFont_areEqual, or two fonts could be
// unequal with neither one less.
bool QelFont_isLessThan(const QelFont a, const QelFont b)
{
    int order = QelFont__order<QelText>(a.fontName, b.fontName, QelText_isLessThan);
    if (!order)
        order = QelFont__order<QelReal>(a.pointSize, b.pointSize, QelReal_isLessThan);
    if (!order)
        order = QelFont__order<QelBoolean>(a.underline, b.underline, QelBoolean_isLessThan);
    if (!order)
        order = QelFont__order<QelColor>(a.color, b.color, QelColor_isLessThan);
    if (!order)
        order = QelFont__order<QelHorizontalAlignment>(a.alignment, b.alignment, QelHorizontalAlignment_isLessThan);
    if (!order)
        order = QelFont__order<QelReal>(a.characterSpacing, b.characterSpacing, QelReal_isLessThan);
    if (!order)
        order = QelFont__order<QelReal>(a.lineSpacing, b.lineSpacing, QelReal_isLessThan);
    // Fonts that tie in every field leave order at 0 and give false, so neither sorts before the
    // other.
    return order < 0;
}

void QelFont_retain(QelFont value)
{
    QelRetain(value.fontName);
}

void QelFont_release(QelFont value)
{
    // The argument is a copy, so the caller's own fontName still holds the old pointer after the
    // last release.
    QelRelease(value.fontName);
}
