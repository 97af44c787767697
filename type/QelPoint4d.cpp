// The 4-D point: contract, comparisons, list statistics and random points, on the shared
// point template. Non-finite coordinates are written as the strings "nan", "inf" and "-inf".
// Pure functions; random points draw as the real module does. Depends on json-c, the real and
// text modules and the 4-D point list.
#include "type/QelPoint4d.h"

#include "type/QelPointFamily.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelPoint4d.h"

// Exposes the shared point template, bound to four coordinates, as C-callable functions. JSON
// passes through the template in both directions, and the string functions are layered on the JSON
// pair. List functions take the data pointer and count out of the handle first, so the template
// never sees a list type. Object-form coordinates are read by the real module, which sets this
// type apart from the 3-D one.
const char *QelPoint4d__moduleDetails =
    "{ \"title\" : \"4D Point\", \"description\" : \"A floating-point 4-dimensional Cartesian spatial location.\", "
    "\"keywords\" : [ \"coordinate\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelList_QelPoint4d\", \"QelReal\", \"QelText\" ] }";

namespace {

using Family = QelPointFamily<QelPoint4d, 4>;

// Goes through QelReal_makeFromJson, so a string coordinate is read by its leading number:
// {"x":"5px"} gives x = 5, and a JSON null gives 0. The double is narrowed to float here, so
// digits beyond float precision are lost on reading.
float QelPoint__readReal(json_object *js)
{
    return (float)QelReal_makeFromJson(js);
}

}  // namespace

QelPoint4d QelPoint4d_makeFromJson(struct json_object *js)
{
    return Family::makeFromJson(js, QelPoint__readReal);
}

struct json_object *QelPoint4d_getJson(const QelPoint4d value)
{
    return Family::getJson(value);
}

char *QelPoint4d_getSummary(const QelPoint4d value)
{
    return Family::getSummary(value);
}

QelPoint4d QelPoint4d_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelPoint4d_makeFromJson);
}

// The JSON object is built fresh for this call and goes straight to the helper; it is not released
// here.
char *QelPoint4d_getString(const QelPoint4d value)
{
    return QelType_stringFromJson(QelPoint4d_getJson(value));
}

void QelPoint4d_retain(QelPoint4d) {}

void QelPoint4d_release(QelPoint4d) {}

bool QelPoint4d_areEqual(const QelPoint4d value1, const QelPoint4d value2)
{
    return Family::areEqualByReal(value1, value2);
}

bool QelPoint4d_isLessThan(const QelPoint4d value1, const QelPoint4d value2)
{
    return Family::isLessThan(value1, value2);
}

// The tolerance is itself a point, so each axis has its own limit, w included.
bool QelPoint4d_areEqualListWithinTolerance(QelList_QelPoint4d list, QelPoint4d tolerance)
{
    return Family::areEqualListWithinTolerance(QelListGetData_QelPoint4d(list), QelListGetCount_QelPoint4d(list),
                                               tolerance);
}

bool QelPoint4d_isWithinRange(QelPoint4d value, QelPoint4d minimum, QelPoint4d maximum)
{
    return Family::isWithinRange(value, minimum, maximum);
}

// The last argument picks the direction: true looks for the smallest point, false for the largest.
// The two list functions must differ in nothing else.
QelPoint4d QelPoint4d_minList(QelList_QelPoint4d list, uint64_t *outputIndex)
{
    return Family::extreme(QelListGetData_QelPoint4d(list), QelListGetCount_QelPoint4d(list), outputIndex, true);
}

QelPoint4d QelPoint4d_maxList(QelList_QelPoint4d list, uint64_t *outputIndex)
{
    return Family::extreme(QelListGetData_QelPoint4d(list), QelListGetCount_QelPoint4d(list), outputIndex, false);
}

QelPoint4d QelPoint4d_average(QelList_QelPoint4d list)
{
    return Family::average(QelListGetData_QelPoint4d(list), QelListGetCount_QelPoint4d(list));
}

QelPoint4d QelPoint4d_random(const QelPoint4d minimum, const QelPoint4d maximum)
{
    return Family::random(minimum, maximum, nullptr);
}

QelPoint4d QelPoint4d_randomWithState(unsigned short state[3], const QelPoint4d minimum, const QelPoint4d maximum)
{
    return Family::random(minimum, maximum, state);
}
