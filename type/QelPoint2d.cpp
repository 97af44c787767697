// The 2-D point: contract, comparisons, list statistics and random points, on the shared
// point template. Non-finite coordinates are written as the strings "nan", "inf" and "-inf".
// Pure functions; random points draw as the real module does. Depends on json-c, the real and
// text modules and the 2-D point list.
#include "type/QelPoint2d.h"

#include "type/QelPointFamily.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelPoint2d.h"

const char *QelPoint2d__moduleDetails =
    "{ \"title\" : \"2D Point\", \"description\" : \"A floating-point 2-dimensional Cartesian spatial location.\", "
    "\"keywords\" : [ \"coordinate\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelList_QelPoint2d\", \"QelReal\", \"QelText\" ] }";

namespace {

using Family = QelPointFamily<QelPoint2d, 2>;

// The reader that QelPoint2d_makeFromJson passes to the shared template for coordinates; the cast
// narrows the real to the float the point stores.
float QelPoint__readReal(json_object *js)
{
    return (float)QelReal_makeFromJson(js);
}

}  // namespace

QelPoint2d QelPoint2d_makeFromJson(struct json_object *js)
{
    return Family::makeFromJson(js, QelPoint__readReal);
}

struct json_object *QelPoint2d_getJson(const QelPoint2d value)
{
    return Family::getJson(value);
}

char *QelPoint2d_getSummary(const QelPoint2d value)
{
    return Family::getSummary(value);
}

// Goes through QelPoint2d_makeFromJson, so text and JSON input follow the same rules for
// coordinates.
QelPoint2d QelPoint2d_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelPoint2d_makeFromJson);
}

char *QelPoint2d_getString(const QelPoint2d value)
{
    return QelType_stringFromJson(QelPoint2d_getJson(value));
}

// A point is a plain value that owns nothing, so retain and release have no work; they exist for
// the type contract.
void QelPoint2d_retain(QelPoint2d) {}

void QelPoint2d_release(QelPoint2d) {}

// Both axes must differ by less than 0.00001. Equality is therefore not transitive: x values 0,
// 0.000008 and 0.000016 match as neighbours, but the outer two do not. A NaN coordinate equals
// nothing, itself included, and neither do two equal infinities, since their difference is NaN.
// Near 1000 neighbouring floats are about 0.00006 apart, so there only identical values match.
bool QelPoint2d_areEqual(const QelPoint2d value1, const QelPoint2d value2)
{
    return fabsf(value1.x - value2.x) < 0.00001f && fabsf(value1.y - value2.y) < 0.00001f;
}

bool QelPoint2d_isLessThan(const QelPoint2d value1, const QelPoint2d value2)
{
    return Family::isLessThan(value1, value2);
}

// The tolerance is itself a point, so x and y can have different limits.
bool QelPoint2d_areEqualListWithinTolerance(QelList_QelPoint2d list, QelPoint2d tolerance)
{
    return Family::areEqualListWithinTolerance(QelListGetData_QelPoint2d(list), QelListGetCount_QelPoint2d(list),
                                               tolerance);
}

bool QelPoint2d_isWithinRange(QelPoint2d value, QelPoint2d minimum, QelPoint2d maximum)
{
    return Family::isWithinRange(value, minimum, maximum);
}

QelPoint2d QelPoint2d_minList(QelList_QelPoint2d list, uint64_t *outputIndex)
{
    // The last argument picks the extreme: true for the minimum here, false for the maximum in
    // QelPoint2d_maxList.
    return Family::extreme(QelListGetData_QelPoint2d(list), QelListGetCount_QelPoint2d(list), outputIndex, true);
}

QelPoint2d QelPoint2d_maxList(QelList_QelPoint2d list, uint64_t *outputIndex)
{
    return Family::extreme(QelListGetData_QelPoint2d(list), QelListGetCount_QelPoint2d(list), outputIndex, false);
}

QelPoint2d QelPoint2d_average(QelList_QelPoint2d list)
{
    return Family::average(QelListGetData_QelPoint2d(list), QelListGetCount_QelPoint2d(list));
}

QelPoint2d QelPoint2d_random(const QelPoint2d minimum, const QelPoint2d maximum)
{
    // A null state means the caller supplies none; QelPoint2d_randomWithState makes the same call
    // with the caller's three-value state.
    return Family::random(minimum, maximum, nullptr);
}

QelPoint2d QelPoint2d_randomWithState(unsigned short state[3], const QelPoint2d minimum, const QelPoint2d maximum)
{
    return Family::random(minimum, maximum, state);
}
