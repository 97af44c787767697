// The range value: contract, equality and order. An absent end is unbounded (an infinity).
// Pure functions, no state. Depends on json-c and the real and text modules.
#include "type/QelRange.h"

#include <math.h>
#include <string.h>

#include "type/QelReal.h"
#include "type/QelText.h"
#include "type/QelTypeContract.h"

// Converts an interval with optional ends to and from JSON and text, and orders it. Inside the
// struct an open end is an infinity, while in JSON it is a missing member, and the reader and
// writer translate between the two. Both ends go through the real module, which supplies number
// parsing and comparison.
const char *QelRange__moduleDetails =
    "{ \"title\" : \"Range\", \"description\" : \"Defines a range with an optionally bound/unbound min/max.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelReal\" ] }";

QelRange QelRange_makeFromJson(struct json_object *js)
{
    QelRange range;
    // Must come before the ends are set: it zeroes the reserved bytes, and run later it would turn
    // both ends into 0.
    memset(&range, 0, sizeof range);
    range.minimum = -INFINITY;
    range.maximum = INFINITY;
    json_object *member = nullptr;
    // An absent member keeps its infinity, but one present as JSON null reads as 0:
    // {"minimum":null} gives 0 to ∞.
    if (json_object_object_get_ex(js, "minimum", &member))
        range.minimum = QelReal_makeFromJson(member);
    if (json_object_object_get_ex(js, "maximum", &member))
        range.maximum = QelReal_makeFromJson(member);
    return range;
}

struct json_object *QelRange_getJson(const QelRange value)
{
    json_object *js = json_object_new_object();
    // Tests the sign as well, since only negative infinity means open here; a minimum of +infinity
    // is written out as "inf".
    if (!(isinf(value.minimum) && value.minimum < 0))
        json_object_object_add(js, "minimum", QelReal_getJson(value.minimum));
    if (!(isinf(value.maximum) && value.maximum > 0))
        json_object_object_add(js, "maximum", QelReal_getJson(value.maximum));
    return js;
}

char *QelRange_getSummary(const QelRange value)
{
    bool noMinimum = isinf(value.minimum) && value.minimum < 0;
    bool noMaximum = isinf(value.maximum) && value.maximum > 0;
    if (noMinimum && noMaximum)
        return strdup("-∞ to ∞");
    if (noMinimum)
        return QelText_format("-∞ to %g", value.maximum);
    if (noMaximum)
        return QelText_format("%g to ∞", value.minimum);
    return QelText_format("%g to %g", value.minimum, value.maximum);
}

QelRange QelRange_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelRange_makeFromJson);
}

char *QelRange_getString(const QelRange value)
{
    return QelType_stringFromJson(QelRange_getJson(value));
}

void QelRange_retain(QelRange) {}

void QelRange_release(QelRange) {}

// Open ends match only the same infinity; finite ends match within the real module's tolerance.
// The reserved bytes are not compared.
bool QelRange_areEqual(const QelRange a, const QelRange b)
{
    return QelReal_areEqual(a.minimum, b.minimum) && QelReal_areEqual(a.maximum, b.maximum);
}

// The minimum decides and the maximum breaks ties, so 1 to 5 comes before 1 to 7. A range without
// a lower bound sorts before those with a finite one.
bool QelRange_isLessThan(const QelRange a, const QelRange b)
{
    if (QelReal_isLessThan(a.minimum, b.minimum))
        return true;
    if (QelReal_isLessThan(b.minimum, a.minimum))
        return false;
    return QelReal_isLessThan(a.maximum, b.maximum);
}
