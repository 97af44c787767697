// Horizontal alignment: keys and summaries from one table; see QelHorizontalAlignment.h.
// No state, no locks. Depends on json-c and the horizontal alignment list.
#include "type/QelHorizontalAlignment.h"

#include "type/QelEnumeration__private.h"
#include "type/list/QelList_QelHorizontalAlignment.h"

// Hands one value table to two shared enumeration macros and adds equality and ordering by hand.
// Both comparisons look only at the numeric value, so the order is Left, Center, Right.
const char *QelHorizontalAlignment__moduleDetails =
    "{ \"title\" : \"Horizontal Alignment\", \"description\" : \"Horizontal alignment.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelList_QelHorizontalAlignment\" ] }";

static const QelEnumerationTable<QelHorizontalAlignment, 3> QelHorizontalAlignment__table = {
    {
        {QelHorizontalAlignment_Left, "left", "Left"},
        {QelHorizontalAlignment_Center, "center", "Center"},
        {QelHorizontalAlignment_Right, "right", "Right"},
    },
    QelHorizontalAlignment_Left,
};

QEL_ENUMERATION_CONTRACT(QelHorizontalAlignment, QelHorizontalAlignment__table)
QEL_ENUMERATION_ALLOWED_VALUES(QelHorizontalAlignment, QelHorizontalAlignment__table)

bool QelHorizontalAlignment_areEqual(const QelHorizontalAlignment a, const QelHorizontalAlignment b)
{
    return a == b;
}

bool QelHorizontalAlignment_isLessThan(const QelHorizontalAlignment a, const QelHorizontalAlignment b)
{
    // The casts make the comparison unsigned, so a negative value sorts after the listed ones: -1
    // becomes 4294967295 and is not less than Right (2).
    return (uint32_t)a < (uint32_t)b;
}
