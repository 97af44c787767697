// QelCursor: the table and the contract over it; see QelCursor.h.
// No state, no locks. Depends on json-c and the QelCursor list.
#include "type/QelCursor.h"

#include "type/QelEnumeration__private.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelCursor.h"

// Ties each cursor value to its key and summary in one table, from which the macros write the
// JSON, text and allowed-value functions.
const char *QelCursor__moduleDetails = "{ \"title\" : \"Cursor\", \"description\" : \"A mouse cursor.\", \"keywords\" "
                                       ": [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelList_QelCursor\" ] }";

// The count must equal the rows: a larger one would leave a NULL key for fromJson to hand to
// strcmp. Keys match exactly, so "Pointer" reads as QelCursor_None.
static const QelEnumerationTable<QelCursor, 7> QelCursor__table = {
    {
        {QelCursor_None, "none", "No cursor"},
        {QelCursor_Pointer, "pointer", "Pointer"},
        {QelCursor_Crosshair, "crosshair", "Crosshair"},
        {QelCursor_HandOpen, "hand-open", "Hand (open)"},
        {QelCursor_HandClosed, "hand-closed", "Hand (closed)"},
        {QelCursor_IBeam, "i-beam", "I-beam"},
        {QelCursor_Circle, "circle", "Circle"},
    },
    QelCursor_None,
    "none",
    "No cursor",
};

QEL_ENUMERATION_CONTRACT(QelCursor, QelCursor__table)
QEL_ENUMERATION_ALLOWED_VALUES(QelCursor, QelCursor__table)

bool QelCursor_isPopulated(const QelCursor value)
{
    // A number outside the table, such as 9, counts as populated although its key is written as
    // "none".
    return value != QelCursor_None;
}
