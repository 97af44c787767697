// QelMouseButton: the table and the contract over it; see QelMouseButton.h.
// No state, no locks. Depends on json-c and the QelMouseButton list.
#include "type/QelMouseButton.h"

#include "type/QelEnumeration__private.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelMouseButton.h"

const char *QelMouseButton__moduleDetails =
    "{ \"title\" : \"Mouse Button\", \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelList_QelMouseButton\" ] }";

static const QelEnumerationTable<QelMouseButton, 4> QelMouseButton__table = {
    {
        {QelMouseButton_Left, "left", "Left"},
        {QelMouseButton_Middle, "middle", "Middle"},
        {QelMouseButton_Right, "right", "Right"},
        {QelMouseButton_Any, "any", "Any"},
    },
    QelMouseButton_Left,
    "",
    "",
};

QEL_ENUMERATION_CONTRACT(QelMouseButton, QelMouseButton__table)
QEL_ENUMERATION_ALLOWED_VALUES(QelMouseButton, QelMouseButton__table)
