// The real value: JSON (non-finite values as the strings "nan", "inf", "-inf", which the reader
// turns back), value text, statistics, wrapping and random numbers.
// Keeps no state; random numbers come from the integer module. Depends on json-c, the integer
// and text modules and the real list.
#include "type/QelReal.h"

#include <float.h>
#include <stdlib.h>

#include "type/QelInteger.h"
#include "type/QelText.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelReal.h"

// Implements the double as a value type, and supplies the number reading, writing and comparison
// that the point and range code build on. Text conversion is layered on the JSON pair. The list
// functions work through the list's accessors, and the tolerance check is derived from the list
// maximum and minimum. Random reals are integer draws scaled to the requested interval.
const char *QelReal__moduleDetails = "{ \"title\" : \"Real\", \"description\" : \"A floating-point number.\", "
                                     "\"keywords\" : [ \"double\", \"float\", \"number\" ], \"version\" : \"1.0.0\", "
                                     "\"dependencies\" : [ \"QelList_QelReal\", \"QelInteger\", \"QelText\" ] }";

QelReal QelReal_makeFromJson(struct json_object *js)
{
    if (!js)
        return 0;
    json_type type = json_object_get_type(js);
    if (type == json_type_int)
        return (QelReal)json_object_get_int64(js);
    if (type == json_type_double)
        return json_object_get_double(js);
    // Whatever is neither integer nor double goes through its text. atof reads a leading number,
    // understands "nan" and "inf", and gives 0 when there is none, so true reads as 0.
    const char *text = json_object_get_string(js);
    return text ? atof(text) : 0;
}

struct json_object *QelReal_getJson(const QelReal value)
{
    if (isnan(value))
        return json_object_new_string("nan");
    if (isinf(value))
        return json_object_new_string(value < 0 ? "-inf" : "inf");
    return json_object_new_double(value);
}

char *QelReal_getSummary(const QelReal value)
{
    // Eleven significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3.
    return QelText_format("%.11g", value);
}

QelReal QelReal_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelReal_makeFromJson);
}

char *QelReal_getString(const QelReal value)
{
    return QelType_stringFromJson(QelReal_getJson(value));
}

void QelReal_retain(QelReal) {}

void QelReal_release(QelReal) {}

bool QelReal_areEqual(const QelReal a, const QelReal b)
{
    if (isnan(a) || isnan(b))
        return false;
    // Infinities need their own test because inf - inf is NaN, which would make two equal
    // infinities compare unequal below.
    if (isinf(a) || isinf(b))
        return a == b;
    // Closeness does not chain: 0 equals 0.000008, which equals 0.000016, yet 0 and 0.000016
    // differ. Do not use it as a key for grouping or hashing.
    return fabs(a - b) <= 0.00001;
}

bool QelReal_isLessThan(const QelReal a, const QelReal b)
{
    return a < b;
}

QelReal QelReal_minList(QelList_QelReal list, uint64_t *outputPosition)
{
    return QelType_extremum(
        QelListGetData_QelReal(list), QelListGetCount_QelReal(list), QelReal(DBL_MAX),
        [](QelReal a, QelReal b) { return a < b; }, outputPosition);
}

QelReal QelReal_maxList(QelList_QelReal list, uint64_t *outputPosition)
{
    // Uses -DBL_MAX because DBL_MIN is the smallest positive normal double, not the most negative
    // one.
    return QelType_extremum(
        QelListGetData_QelReal(list), QelListGetCount_QelReal(list), QelReal(-DBL_MAX),
        [](QelReal a, QelReal b) { return a > b; }, outputPosition);
}

QelReal QelReal_average(QelList_QelReal list)
{
    uint64_t count = QelListGetCount_QelReal(list);
    if (!count)
        return 0;
    QelReal sum = 0;
    // List positions start at 1, hence the loop bounds.
    for (uint64_t i = 1; i <= count; ++i)
        sum += QelListGetValue_QelReal(list, i);
    return sum / (QelReal)count;
}

bool QelReal_areEqualListWithinTolerance(QelList_QelReal list, QelReal tolerance)
{
    if (QelListGetCount_QelReal(list) < 2)
        return true;
    return QelReal_maxList(list, nullptr) - QelReal_minList(list, nullptr) <= tolerance;
}

bool QelReal_isWithinRange(QelReal value, QelReal minimum, QelReal maximum)
{
    // Both ends count as inside. A NaN anywhere gives false, as does a minimum above the maximum.
    return minimum <= value && value <= maximum;
}

QelReal QelReal_wrap(QelReal value, QelReal minimum, QelReal maximum)
{
    // fmod keeps the sign of its first argument, so values below the minimum need one more span
    // added. wrap(-30, 0, 360) goes from -30 to 330; wrap(190, -180, 180) takes 370 to 10 and
    // returns -170.
    QelReal d = fmod(value - minimum, maximum - minimum);
    if (d < 0)
        d += maximum - minimum;
    d += minimum;
    // Negative zero also equals 0, so this returns it as plain 0.0.
    return d == 0 ? 0.0 : d;
}

QelReal QelReal_random(const QelReal minimum, const QelReal maximum)
{
    // Scales the draw to a fraction from 0 to 1, then to the interval: for 10 to 20, a draw of 0
    // gives 10 and a draw of 2147483647 gives 20.
    return (QelReal)QelInteger_random(0, 2147483647) / 2147483647.0 * (maximum - minimum) + minimum;
}

QelReal QelReal_randomWithState(unsigned short state[3], const QelReal minimum, const QelReal maximum)
{
    // Keep this scaling the same as in QelReal_random, so both variants cover the interval alike.
    return (QelReal)QelInteger_randomWithState(state, 0, 2147483647) / 2147483647.0 * (maximum - minimum) + minimum;
}
