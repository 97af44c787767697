// Coordinate unit: keys and summaries from one table; see QelCoordinateUnit.h.
// No state, no locks. Depends on json-c and the coordinate unit list.
#include "type/QelCoordinateUnit.h"

#include "type/QelEnumeration__private.h"
#include "type/list/QelList_QelCoordinateUnit.h"

const char *QelCoordinateUnit__moduleDetails =
    "{ \"title\" : \"Coordinate Unit\", \"description\" : \"The unit a coordinate uses.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelList_QelCoordinateUnit\" ] }";

static const QelEnumerationTable<QelCoordinateUnit, 3> QelCoordinateUnit__table = {
    {
        {QelCoordinateUnit_Points, "points", "Points"},
        {QelCoordinateUnit_Pixels, "pixels", "Pixels"},
        {QelCoordinateUnit_Qel, "qel", "Qel Coordinates"},
    },
    QelCoordinateUnit_Points,
};

QEL_ENUMERATION_CONTRACT(QelCoordinateUnit, QelCoordinateUnit__table)
QEL_ENUMERATION_ALLOWED_VALUES(QelCoordinateUnit, QelCoordinateUnit__table)

bool QelCoordinateUnit_areEqual(const QelCoordinateUnit a, const QelCoordinateUnit b)
{
    return a == b;
}

bool QelCoordinateUnit_isLessThan(const QelCoordinateUnit a, const QelCoordinateUnit b)
{
    return (uint32_t)a < (uint32_t)b;
}
