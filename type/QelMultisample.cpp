// Multisampling: keys and summaries from one table. No state, no locks.
// Depends on json-c and the multisample list.
#include "type/QelMultisample.h"

#include "type/QelEnumeration__private.h"
#include "type/list/QelList_QelMultisample.h"

const char *QelMultisample__moduleDetails =
    "{\"title\":\"Multisampling\",\"description\":\"Number of samples per pixel.\",\"keywords\":[],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"QelList_QelMultisample\"]}";

namespace {
// Keys are the bare sample count as text, while summaries add the x. Off follows the rows with its
// own texts, as the answer for an unknown value.
const QelEnumerationTable<QelMultisample, 4> table = {
    {
        {QelMultisample_Off, "off", "Off"},
        {QelMultisample_2, "2", "2x"},
        {QelMultisample_4, "4", "4x"},
        {QelMultisample_8, "8", "8x"},
    },
    QelMultisample_Off,
    "off",
    "Off",
};
}  // namespace

QEL_ENUMERATION_CONTRACT(QelMultisample, table)

QEL_ENUMERATION_ALLOWED_VALUES(QelMultisample, table)

bool QelMultisample_areEqual(const QelMultisample a, const QelMultisample b)
{
    return a == b;
}

// Orders the listed values by sample count, Off first. The unsigned casts matter only for negative
// values outside the enumeration: -1 sorts after 8 instead of before Off.
bool QelMultisample_isLessThan(const QelMultisample a, const QelMultisample b)
{
    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}
