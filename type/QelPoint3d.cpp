// The 3-D point: contract, comparisons, list statistics and random points, on the shared
// point template. Non-finite coordinates are written as the strings "nan", "inf" and "-inf".
// Pure functions; random points draw as the real module does. Depends on json-c, the real and
// text modules and the 3-D point list.
#include "type/QelPoint3d.h"

#include "type/QelPointFamily.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelPoint3d.h"

// Binds the shared point template to three coordinates and exposes the result as C-callable
// functions. The text functions rest on the JSON ones: getString hands on what getJson builds, and
// makeFromString gives makeFromJson to the shared string helper. The list functions unwrap the
// handle into a data pointer and a count, and the template does the arithmetic. Only the reader
// for coordinates in object form is particular to this type.
const char *QelPoint3d__moduleDetails =
    "{ \"title\" : \"3D Point\", \"description\" : \"A floating-point 3-dimensional Cartesian spatial location.\", "
    "\"keywords\" : [ \"coordinate\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelList_QelPoint3d\", \"QelBoolean\", \"QelReal\", \"QelText\" ] }";

namespace {

using Family = QelPointFamily<QelPoint3d, 3>;

// Used for the object form only; the template reads array elements itself. json-c turns true into
// 1 here and gives 0 for a string with trailing text such as "5px", while the 4-D reader gives 0
// and 5 for the same two inputs. Swapping the readers would therefore change what existing JSON
// means.
float QelPoint__readNumber(json_object *js)
{
    return (float)json_object_get_double(js);
}

}  // namespace

QelPoint3d QelPoint3d_makeFromJson(struct json_object *js)
{
    return Family::makeFromJson(js, QelPoint__readNumber);
}

struct json_object *QelPoint3d_getJson(const QelPoint3d value)
{
    return Family::getJson(value);
}

char *QelPoint3d_getSummary(const QelPoint3d value)
{
    return Family::getSummary(value);
}

QelPoint3d QelPoint3d_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelPoint3d_makeFromJson);
}

char *QelPoint3d_getString(const QelPoint3d value)
{
    return QelType_stringFromJson(QelPoint3d_getJson(value));
}

// A point holds three floats and no pointers, so there is nothing to count or free.
void QelPoint3d_retain(QelPoint3d) {}

void QelPoint3d_release(QelPoint3d) {}

bool QelPoint3d_areEqual(const QelPoint3d value1, const QelPoint3d value2)
{
    return Family::areEqualByReal(value1, value2);
}

bool QelPoint3d_isLessThan(const QelPoint3d value1, const QelPoint3d value2)
{
    return Family::isLessThan(value1, value2);
}

bool QelPoint3d_areEqualListWithinTolerance(QelList_QelPoint3d list, QelPoint3d tolerance)
{
    return Family::areEqualListWithinTolerance(QelListGetData_QelPoint3d(list), QelListGetCount_QelPoint3d(list),
                                               tolerance);
}

bool QelPoint3d_isWithinRange(QelPoint3d value, QelPoint3d minimum, QelPoint3d maximum)
{
    return Family::isWithinRange(value, minimum, maximum);
}

QelPoint3d QelPoint3d_minList(QelList_QelPoint3d list, uint64_t *outputIndex)
{
    return Family::extreme(QelListGetData_QelPoint3d(list), QelListGetCount_QelPoint3d(list), outputIndex, true);
}

QelPoint3d QelPoint3d_maxList(QelList_QelPoint3d list, uint64_t *outputIndex)
{
    return Family::extreme(QelListGetData_QelPoint3d(list), QelListGetCount_QelPoint3d(list), outputIndex, false);
}

QelPoint3d QelPoint3d_average(QelList_QelPoint3d list)
{
    return Family::average(QelListGetData_QelPoint3d(list), QelListGetCount_QelPoint3d(list));
}

// The null state makes the template draw from QelReal_random; randomWithState passes the caller's
// array instead.
QelPoint3d QelPoint3d_random(const QelPoint3d minimum, const QelPoint3d maximum)
{
    return Family::random(minimum, maximum, nullptr);
}

QelPoint3d QelPoint3d_randomWithState(unsigned short state[3], const QelPoint3d minimum, const QelPoint3d maximum)
{
    return Family::random(minimum, maximum, state);
}
