// The boolean value: JSON, value text, summary and allowed values.
// Keeps no state, no locks. Depends on json-c, the text module and the boolean list.
#include "type/QelBoolean.h"

#include <string.h>

#include "type/QelTypeContract.h"
#include "type/list/QelList_QelBoolean.h"

// Reads a boolean from loosely typed JSON and writes it back as a strict one, as text or as a
// label. The text forms run through the contract helpers, which use the JSON conversions here.
const char *QelBoolean__moduleDetails =
    "{ \"title\" : \"Boolean\", \"description\" : \"A boolean (true/false) value.\", "
    "\"keywords\" : [ \"true\", \"false\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelList_QelBoolean\" ] }";

QelBoolean QelBoolean_makeFromJson(struct json_object *js)
{
    if (json_object_get_type(js) == json_type_string)
    {
        char first = json_object_get_string(js)[0];
        // json-c takes every non-empty string as true, so "false" and "No" are caught by their
        // first letter. An empty string has a terminator there and falls through to json-c, which
        // gives false.
        if (first == 'f' || first == 'F' || first == 'n' || first == 'N')
            return 0;
    }
    // Non-zero numbers count as true; null, arrays and objects count as false.
    return json_object_get_boolean(js) ? 1 : 0;
}

struct json_object *QelBoolean_getJson(const QelBoolean value)
{
    return json_object_new_boolean(value ? 1 : 0);
}

char *QelBoolean_getSummary(const QelBoolean value)
{
    return strdup(value ? "True" : "False");
}

QelBoolean QelBoolean_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelBoolean_makeFromJson);
}

char *QelBoolean_getString(const QelBoolean value)
{
    return QelType_stringFromJson(QelBoolean_getJson(value));
}

void QelBoolean_retain(QelBoolean) {}

void QelBoolean_release(QelBoolean) {}

bool QelBoolean_areEqual(const QelBoolean value1, const QelBoolean value2)
{
    // Compares whole words, which relies on both holding 0 or 1.
    return value1 == value2;
}

bool QelBoolean_isLessThan(const QelBoolean value1, const QelBoolean value2)
{
    // True for one pair alone: false before true.
    return !value1 && value2;
}

QelList_QelBoolean QelBoolean_getAllowedValues(void)
{
    QelList_QelBoolean list = QelListCreate_QelBoolean();
    QelListAppendValue_QelBoolean(list, 0);
    QelListAppendValue_QelBoolean(list, 1);
    return list;
}
