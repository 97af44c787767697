// The drag event value; see QelDragEvent.h. No state, no locks.
// Depends on json-c, the 2-D point, URL and URL list modules.
#include "type/QelDragEvent.h"


#include "support/heap/QelHeap.h"
#include "type/QelText.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelUrl.h"

// Pairs a position with a list of URLs in a struct passed by value. JSON is the middle step for
// text in both directions. Only the list is reference-counted, so retain and release act on it
// alone. No maker here retains it, so a holder that keeps the event calls QelDragEvent_retain.
const char *QelDragEvent__moduleDetails =
    "{ \"title\" : \"Drag Event\", \"description\" : \"Information about an in-progress or completed file drag.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelPoint2d\", \"QelUrl\", "
    "\"QelList_QelUrl\" ] }";

QelDragEvent QelDragEvent_make(QelList_QelUrl urls, QelPoint2d position)
{
    QelDragEvent value;
    value.position = position;
    value.urls = urls;
    return value;
}

QelDragEvent QelDragEvent_makeFromJson(struct json_object *js)
{
    QelDragEvent value;
    // Set before reading, since a member absent from the JSON leaves its field as it is here: the
    // origin and no list.
    value.position = QelPoint2d{0, 0};
    value.urls = nullptr;
    struct json_object *member = nullptr;
    if (json_object_object_get_ex(js, "position", &member))
        value.position = QelPoint2d_makeFromJson(member);
    if (json_object_object_get_ex(js, "urls", &member))
        value.urls = QelList_QelUrl_makeFromJson(member);
    return value;
}

struct json_object *QelDragEvent_getJson(const QelDragEvent value)
{
    struct json_object *js = json_object_new_object();
    json_object_object_add(js, "position", QelPoint2d_getJson(value.position));
    // An absent key reads back as NULL in QelDragEvent_makeFromJson, so leaving it out keeps a
    // NULL list NULL across the round trip.
    if (value.urls)
        json_object_object_add(js, "urls", QelList_QelUrl_getJson(value.urls));
    return js;
}

char *QelDragEvent_getSummary(const QelDragEvent value)
{
    char *urls = QelList_QelUrl_getSummary(value.urls);
    char *summary = QelText_format("%g,%g<br>%s", value.position.x, value.position.y, urls);
    free(urls);
    return summary;
}

QelDragEvent QelDragEvent_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelDragEvent_makeFromJson);
}

char *QelDragEvent_getString(const QelDragEvent value)
{
    return QelType_stringFromJson(QelDragEvent_getJson(value));
}

bool QelDragEvent_areEqual(const QelDragEvent a, const QelDragEvent b)
{
    return QelPoint2d_areEqual(a.position, b.position) && QelList_QelUrl_areEqual(a.urls, b.urls);
}

bool QelDragEvent_isLessThan(const QelDragEvent a, const QelDragEvent b)
{
    if (QelPoint2d_isLessThan(a.position, b.position))
        return true;
    // Position decides before the URLs. Without this reverse test, an event at the greater
    // position with the lesser list would come out as less, and so would its counterpart, giving
    // both a < b and b < a.
    if (QelPoint2d_isLessThan(b.position, a.position))
        return false;
    return QelList_QelUrl_isLessThan(a.urls, b.urls);
}

void QelDragEvent_retain(QelDragEvent value)
{
    QelRetain(value.urls);
}

void QelDragEvent_release(QelDragEvent value)
{
    QelRelease(value.urls);
}
