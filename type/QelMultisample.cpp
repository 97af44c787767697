// Multisampling: keys and summaries from one table. No state, no locks.
// Depends on json-c and the multisample list.
#include "type/QelMultisample.h"

#include "type/QelGraphicsEnumeration__private.h"
#include "type/list/QelList_QelMultisample.h"

const char *QelMultisample__moduleDetails =
    "{\"title\":\"Multisampling\",\"description\":\"Number of samples per pixel.\",\"keywords\":[],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"QelList_QelMultisample\"]}";

namespace {
const QelGraphicsEnumerationTable<QelMultisample, 4> table = {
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

QelMultisample QelMultisample_makeFromJson(struct json_object *js)
{
    return table.fromJson(js);
}

struct json_object *QelMultisample_getJson(const QelMultisample value)
{
    return table.toJson(value);
}

char *QelMultisample_getSummary(const QelMultisample value)
{
    return strdup(table.summaryOf(value));
}

QelMultisample QelMultisample_makeFromString(const char *valueText)
{
    return table.fromString(valueText);
}

char *QelMultisample_getString(const QelMultisample value)
{
    return table.toString(value);
}

QelList_QelMultisample QelMultisample_getAllowedValues(void)
{
    QelList_QelMultisample list = QelListCreate_QelMultisample();
    for (const auto &e : table.entries)
        QelListAppendValue_QelMultisample(list, e.value);
    return list;
}

bool QelMultisample_areEqual(const QelMultisample a, const QelMultisample b)
{
    return a == b;
}

bool QelMultisample_isLessThan(const QelMultisample a, const QelMultisample b)
{
    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

void QelMultisample_retain(QelMultisample) {}
void QelMultisample_release(QelMultisample) {}
