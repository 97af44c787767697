// The rectangle value: contract, equality, order, point test, intersection and union.
// Pure functions, no state. Depends on json-c and the 2-D point, real and text modules.
#include "type/QelRectangle.h"

#include <math.h>

#include "type/QelText.h"
#include "type/QelTypeContract.h"

// Handles axis-aligned boxes stored as a centre and a size. Conversion, equality and order
// delegate to the 2-D point module for those two fields. The geometric functions work on edges
// instead: they derive left, right, bottom and top, combine them, and turn the result back into
// centre and size.
const char *QelRectangle__moduleDetails =
    "{ \"title\" : \"Rectangle\", \"description\" : \"A 2-dimensional axis-aligned box.\", "
    "\"keywords\" : [ \"coordinate\", \"point\", \"size\", \"box\", \"square\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelPoint2d\", \"QelReal\", \"QelText\" ] }";

namespace {

// Working form for the intersection. Left is at most right, and bottom at most top, only when the
// size is not negative.
struct Edges
{
    float left, right, bottom, top;
};

Edges edgesOf(const QelRectangle &r)
{
    // The 0.5 literal is a double, so each edge is computed in double and rounded to float once.
    // Centre (5, 5) with size (4, 2) gives left 3, right 7, bottom 4 and top 6.
    return Edges{(float)(r.center.x - r.size.x * 0.5), (float)(r.center.x + r.size.x * 0.5),
                 (float)(r.center.y - r.size.y * 0.5), (float)(r.center.y + r.size.y * 0.5)};
}

}  // namespace

QelRectangle QelRectangle_makeFromJson(struct json_object *js)
{
    // A missing member leaves its part zero, so empty input gives a zero-size rectangle at the
    // origin.
    QelRectangle r = {{0, 0}, {0, 0}};
    json_object *member = nullptr;
    if (json_object_object_get_ex(js, "center", &member))
        r.center = QelPoint2d_makeFromJson(member);
    if (json_object_object_get_ex(js, "size", &member))
        r.size = QelPoint2d_makeFromJson(member);
    return r;
}

struct json_object *QelRectangle_getJson(const QelRectangle value)
{
    json_object *js = json_object_new_object();
    json_object_object_add(js, "center", QelPoint2d_getJson(value.center));
    json_object_object_add(js, "size", QelPoint2d_getJson(value.size));
    return js;
}

char *QelRectangle_getSummary(const QelRectangle value)
{
    // Size comes first, then the centre: "4×2 @ 5,5".
    return QelText_format("%g×%g @ %g,%g", value.size.x, value.size.y, value.center.x, value.center.y);
}

QelRectangle QelRectangle_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelRectangle_makeFromJson);
}

char *QelRectangle_getString(const QelRectangle value)
{
    return QelType_stringFromJson(QelRectangle_getJson(value));
}

void QelRectangle_retain(QelRectangle) {}

void QelRectangle_release(QelRectangle) {}

bool QelRectangle_areEqual(const QelRectangle a, const QelRectangle b)
{
    return QelPoint2d_areEqual(a.center, b.center) && QelPoint2d_areEqual(a.size, b.size);
}

bool QelRectangle_isLessThan(const QelRectangle a, const QelRectangle b)
{
    // The centre decides and the size only breaks ties. This is a sorting order and says nothing
    // about which rectangle is larger.
    if (QelPoint2d_isLessThan(a.center, b.center))
        return true;
    if (QelPoint2d_isLessThan(b.center, a.center))
        return false;
    return QelPoint2d_isLessThan(a.size, b.size);
}

bool QelRectangle_isPointInside(QelRectangle r, QelPoint2d p)
{
    // Points on the border are inside. A zero size contains only its centre, and a negative width
    // or height contains nothing.
    return r.center.x - 0.5f * r.size.x <= p.x && p.x <= r.center.x + 0.5f * r.size.x &&
           r.center.y - 0.5f * r.size.y <= p.y && p.y <= r.center.y + 0.5f * r.size.y;
}

QelRectangle QelRectangle_intersection(QelRectangle rectangleA, QelRectangle rectangleB)
{
    const float epsilon = 0.00001f;
    Edges a = edgesOf(rectangleA), b = edgesOf(rectangleB);
    QelRectangle none = {{0, 0}, {0, 0}};
    // The margin makes rectangles that merely touch count as separate: with x spans 0 to 4 and 4
    // to 8, 4.00001 > 4 returns the zero rectangle. Callers recognise no overlap by the zero size,
    // since the centre (0, 0) could also belong to a real result.
    if (b.left + epsilon > a.right || a.left + epsilon > b.right || b.bottom + epsilon > a.top ||
        a.bottom + epsilon > b.top)
        return none;
    // The overlap runs from the larger low edge to the smaller high edge. Spans 0 to 4 and 2 to 6
    // give 2 to 4, stored as centre 3 and size 2.
    float left = fmaxf(a.left, b.left), right = fminf(a.right, b.right);
    float bottom = fmaxf(a.bottom, b.bottom), top = fminf(a.top, b.top);
    return QelRectangle{{(left + right) * 0.5f, (bottom + top) * 0.5f}, {right - left, top - bottom}};
}

QelRectangle QelRectangle_union(QelRectangle a, QelRectangle b)
{
    // Builds the smallest box around both, which may include area in neither: x spans 0 to 4 and 6
    // to 8 give centre 4 and size 8. A zero rectangle is not skipped, so joining with an empty
    // intersection result stretches the box to the origin. The edges stay in double until the
    // final narrowing.
    double left = fmin(a.center.x - a.size.x / 2.0, b.center.x - b.size.x / 2.0);
    double right = fmax(a.center.x + a.size.x / 2.0, b.center.x + b.size.x / 2.0);
    double bottom = fmin(a.center.y - a.size.y / 2.0, b.center.y - b.size.y / 2.0);
    double top = fmax(a.center.y + a.size.y / 2.0, b.center.y + b.size.y / 2.0);
    return QelRectangle{{(float)((left + right) / 2), (float)((bottom + top) / 2)},
                        {(float)(right - left), (float)(top - bottom)}};
}
