// Blend modes: keys and summaries from one table, with the two older singular spellings still
// read. No state, no locks. Depends on json-c and the blend-mode list.
#include "type/QelBlendMode.h"

#include "type/QelEnumeration__private.h"
#include "type/list/QelList_QelBlendMode.h"

// Converts blend modes to and from JSON, value text and summaries, and lists the modes on offer.
// Text is parsed to JSON first and then takes the same path as a JSON value, where the older
// spellings are matched before the table is consulted. Writing uses the table alone, so an older
// spelling is read but comes back in its current form.
const char *QelBlendMode__moduleDetails =
    "{\"title\":\"Blend Mode\",\"description\":\"Blend Mode Enum.\",\"keywords\":[\"blend, mix\"],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"QelList_QelBlendMode\"]}";

namespace {
// The 27 is the number of rows and has to change when a mode is added. Row order is also the order
// in which the allowed values are listed.
const QelEnumerationTable<QelBlendMode, 27> table = {
    {
        {QelBlendMode_Normal, "normal", "Normal — Alpha"},
        {QelBlendMode_Multiply, "multiply", "Multiply — b•f"},
        {QelBlendMode_DarkerComponent, "darker-components", "Darker Components — min(b,f)"},
        {QelBlendMode_DarkerColor, "darker-color", "Darker Color — min(b,f)"},
        {QelBlendMode_LinearBurn, "linear-burn", "Linear Burn — b+f-1"},
        {QelBlendMode_ColorBurn, "color-burn", "Color Burn — 1-(1-b)/f"},
        {QelBlendMode_Screen, "screen", "Screen — 1-(1-b)•(1-f)"},
        {QelBlendMode_LighterComponent, "lighter-components", "Lighter Components — max(b,f)"},
        {QelBlendMode_LighterColor, "lighter-color", "Lighter Color — max(b,f)"},
        {QelBlendMode_LinearDodge, "linear-dodge", "Linear Dodge (Add) — b+f"},
        {QelBlendMode_ColorDodge, "color-dodge", "Color Dodge — b/(1-f)"},
        {QelBlendMode_Overlay, "overlay", "Overlay"},
        {QelBlendMode_SoftLight, "soft-light", "Soft Light"},
        {QelBlendMode_HardLight, "hard-light", "Hard Light"},
        {QelBlendMode_VividLight, "vivid-light", "Vivid Light"},
        {QelBlendMode_LinearLight, "linear-light", "Linear Light"},
        {QelBlendMode_PinLight, "pin-light", "Pin Light"},
        {QelBlendMode_HardMix, "hard-mix", "Hard Mix"},
        {QelBlendMode_Difference, "difference", "Difference — abs(b-f)"},
        {QelBlendMode_Exclusion, "exclusion", "Exclusion — b+f-2•b•f"},
        {QelBlendMode_Subtract, "subtract", "Subtract — b-f"},
        {QelBlendMode_Divide, "divide", "Divide — b/f"},
        {QelBlendMode_Hue, "hue", "Hue"},
        {QelBlendMode_Saturation, "saturation", "Saturation"},
        {QelBlendMode_Color, "color", "Color"},
        {QelBlendMode_Luminosity, "luminosity", "Luminosity"},
        {QelBlendMode_Power, "power", "Power — b^f"},
    },
    QelBlendMode_Normal,
    "",
    "",
};
}  // namespace

QelBlendMode QelBlendMode_makeFromJson(struct json_object *js)
{
    // json-c reports a null pointer as the null type, so the comparisons below run on a real
    // string.
    if (json_object_get_type(js) == json_type_string)
    {
        const char *s = json_object_get_string(js);
        // The current keys are plural: "darker-component" reads as mode 2 and is written back as
        // "darker-components".
        if (!strcmp(s, "darker-component"))
            return QelBlendMode_DarkerComponent;
        if (!strcmp(s, "lighter-component"))
            return QelBlendMode_LighterComponent;
    }
    return table.fromJson(js);
}

struct json_object *QelBlendMode_getJson(const QelBlendMode value)
{
    return table.toJson(value);
}

char *QelBlendMode_getSummary(const QelBlendMode value)
{
    // Duplicated because the caller frees the result, while the table's text is constant.
    return strdup(table.summaryOf(value));
}

QelBlendMode QelBlendMode_makeFromString(const char *valueText)
{
    // Value text is JSON, so a key needs its double quotes: a bare multiply does not parse. Null
    // and unparsable text both arrive as a null object, and the table then picks the fallback.
    struct json_object *js = valueText ? json_tokener_parse(valueText) : nullptr;
    QelBlendMode value = QelBlendMode_makeFromJson(js);
    // The mode is a plain number by now and nothing in it refers to the parsed object. Releasing
    // null is harmless.
    json_object_put(js);
    return value;
}

char *QelBlendMode_getString(const QelBlendMode value)
{
    return table.toString(value);
}

QelList_QelBlendMode QelBlendMode_getAllowedValues(void)
{
    QelList_QelBlendMode list = QelListCreate_QelBlendMode();
    // Walks the table rather than a second list, so a new row shows up here without further work.
    for (const auto &e : table.entries)
        QelListAppendValue_QelBlendMode(list, e.value);
    return list;
}

// The value is a plain number that owns nothing, so both calls are empty and exist for the type
// contract.
void QelBlendMode_retain(QelBlendMode) {}
void QelBlendMode_release(QelBlendMode) {}
