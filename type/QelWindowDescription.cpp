// The window description: the window-property list under the type contract; see
// QelWindowDescription.h. No state, no locks. Depends on the window-property list.
#include "type/QelWindowDescription.h"

#include "type/QelTypeContract.h"

// Gives the window-property list a second name under the type contract: each function hands its
// work to the list's function or to the shared string conversion. A description and its list are
// the same pointer, so a count taken or an entry added through one holds for the other.
const char *QelWindowDescription__moduleDetails =
    "{ \"title\" : \"Window Description\", \"description\" : \"A list of window properties.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelWindowProperty\", "
    "\"QelList_QelWindowProperty\" ] }";

QelWindowDescription QelWindowDescription_makeFromJson(struct json_object *js)
{
    return QelList_QelWindowProperty_makeFromJson(js);
}

struct json_object *QelWindowDescription_getJson(const QelWindowDescription value)
{
    return QelList_QelWindowProperty_getJson(value);
}

char *QelWindowDescription_getSummary(const QelWindowDescription value)
{
    return QelList_QelWindowProperty_getSummary(value);
}

QelWindowDescription QelWindowDescription_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelWindowDescription_makeFromJson);
}

char *QelWindowDescription_getString(const QelWindowDescription value)
{
    return QelType_stringFromJson(QelWindowDescription_getJson(value));
}

void QelWindowDescription_retain(QelWindowDescription value)
{
    QelList_QelWindowProperty_retain(value);
}

void QelWindowDescription_release(QelWindowDescription value)
{
    QelList_QelWindowProperty_release(value);
}

QelWindowDescription QelWindowDescription_copy(const QelWindowDescription description)
{
    // Both branches give a list that QelWindowDescription_setProperty can extend, so callers may
    // start from null.
    return description ? QelListCopy_QelWindowProperty(description) : QelListCreate_QelWindowProperty();
}

void QelWindowDescription_setProperty(QelWindowDescription description, QelWindowProperty property)
{
    // Appends and does not look for an earlier property of the same type, so both stay in the
    // list. Other holders of this list see the addition too; copy first to spare them.
    QelListAppendValue_QelWindowProperty(description, property);
}

QelList_QelWindowProperty QelWindowDescription_getWindowProperties(const QelWindowDescription description)
{
    return description;
}
