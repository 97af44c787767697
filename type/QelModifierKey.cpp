// QelModifierKey: the table and the contract over it; see QelModifierKey.h.
// No state, no locks. Depends on json-c and the QelModifierKey list.
#include "type/QelModifierKey.h"

#include "type/QelEnumeration__private.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelModifierKey.h"

const char *QelModifierKey__moduleDetails = "{ \"title\" : \"Modifier Key\", \"version\" : \"1.0.0\", \"dependencies\" "
                                            ": [ \"QelList_QelModifierKey\", \"Carbon\" ] }";

// Keep the 6 equal to the number of rows. A new key needs a row here and also a case in
// QelModifierKey_doMacEventFlagsMatch, which does not read this table.
static const QelEnumerationTable<QelModifierKey, 6> QelModifierKey__table = {
    {
        {QelModifierKey_Any, "any", "Any"},
        {QelModifierKey_Command, "command", "Command"},
        {QelModifierKey_Option, "option", "Option"},
        {QelModifierKey_Control, "control", "Control"},
        {QelModifierKey_Shift, "shift", "Shift"},
        {QelModifierKey_None, "none", "None"},
    },
    QelModifierKey_Any,
    "",
    "",
};

QEL_ENUMERATION_CONTRACT(QelModifierKey, QelModifierKey__table)
QEL_ENUMERATION_ALLOWED_VALUES(QelModifierKey, QelModifierKey__table)

namespace {
// Event flag bits are not the enumeration's own values (shift is bit 17 here but 2 there), so the
// two cannot be compared directly.
constexpr uint64_t shiftFlag = 1ull << 17, controlFlag = 1ull << 18, alternateFlag = 1ull << 19,
                   commandFlag = 1ull << 20;
}

// A single key asks only that its own bit be set: with shift and command both down, Command and
// Shift each match.
bool QelModifierKey_doMacEventFlagsMatch(uint64_t flags, const QelModifierKey key)
{
    switch (key)
    {
    case QelModifierKey_Any: return true;
    case QelModifierKey_Command: return flags & commandFlag;
    case QelModifierKey_Option: return flags & alternateFlag;
    case QelModifierKey_Control: return flags & controlFlag;
    case QelModifierKey_Shift: return flags & shiftFlag;
    // Only these four bits count; other bits in flags do not prevent a match.
    case QelModifierKey_None: return !(flags & (commandFlag | alternateFlag | controlFlag | shiftFlag));
    }
    // Reached by combined values too: 6, control plus shift, has no case.
    return false;
}
