// QelInteractionType: the table and the contract over it; see QelInteractionType.h.
// No state, no locks. Depends on json-c and the QelInteractionType list.
#include "type/QelInteractionType.h"

#include "type/QelEnumeration__private.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelInteractionType.h"

// Binds the interaction type's values, text keys and titles in one constant table and hands it to
// two contract macros, leaving only equality written out by hand.
const char *QelInteractionType__moduleDetails = "{ \"title\" : \"Interaction Type\", \"version\" : \"1.0.0\", "
                                                "\"dependencies\" : [ \"QelList_QelInteractionType\" ] }";

// The 9 is the row count and must grow with the enumeration, because a tenth row would not fit the
// array. Keys are the text form, so changing one changes what stored text matches.
static const QelEnumerationTable<QelInteractionType, 9> QelInteractionType__table = {
    {
        {QelInteractionType_None, "none", "None"},
        {QelInteractionType_Move, "move", "Move"},
        {QelInteractionType_Press, "press", "Press"},
        {QelInteractionType_Release, "release", "Release"},
        {QelInteractionType_Click, "click", "Click"},
        {QelInteractionType_DragStart, "dragStart", "DragStart"},
        {QelInteractionType_Drag, "drag", "Drag"},
        {QelInteractionType_DragFinish, "dragFinish", "DragFinish"},
        {QelInteractionType_Canceled, "canceled", "Canceled"},
    },
    QelInteractionType_None,
    "none",
    "",
};

QEL_ENUMERATION_CONTRACT(QelInteractionType, QelInteractionType__table)
QEL_ENUMERATION_ALLOWED_VALUES(QelInteractionType, QelInteractionType__table)

bool QelInteractionType_areEqual(const QelInteractionType a, const QelInteractionType b)
{
    // Plain integer comparison, so values outside the table compare too.
    return a == b;
}
