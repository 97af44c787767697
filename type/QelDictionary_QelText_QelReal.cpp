// The text-to-real dictionary: makers, lookup, appending pairs, JSON and summary over its two
// parallel lists. Pure functions over the lists, no locks. Depends on json-c, the text and real
// modules and their lists.
#include "type/QelDictionary_QelText_QelReal.h"

#include <string.h>

#include <string>

#include "type/QelTypeContract.h"

const char *QelDictionary_QelText_QelReal__moduleDetails =
    "{ \"title\" : \"Dictionary of Text keys and Real values\", \"keywords\" : [ ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelReal\", \"QelText\", \"QelList_QelReal\", \"QelList_QelText\" ] }";

namespace {

// Exact byte comparison; a NULL key matches only a NULL stored key.
bool keysMatch(QelText a, QelText b)
{
    if (!a || !b)
        return a == b;
    return strcmp(a, b) == 0;
}

}  // namespace

QelDictionary_QelText_QelReal QelDictionaryCreate_QelText_QelReal(void)
{
    return QelDictionary_QelText_QelReal{QelListCreate_QelText(), QelListCreate_QelReal(), false};
}

QelDictionary_QelText_QelReal QelDictionaryCreateWithLists_QelText_QelReal(QelList_QelText keys, QelList_QelReal values)
{
    return QelDictionary_QelText_QelReal{keys, values, false};
}

QelReal QelDictionaryGetValueForKey_QelText_QelReal(QelDictionary_QelText_QelReal dictionary, QelText key)
{
    uint64_t count = QelListGetCount_QelText(dictionary.keys);
    for (uint64_t i = 1; i <= count; ++i)
        if (keysMatch(key, QelListGetValue_QelText(dictionary.keys, i)))
            return QelListGetValue_QelReal(dictionary.values, i);
    return 0;
}

void QelDictionarySetKeyValue_QelText_QelReal(QelDictionary_QelText_QelReal dictionary, QelText key, QelReal value)
{
    // Both lists or neither: appending to one alone would pair every later key with the wrong value.
    if (!dictionary.keys || !dictionary.values)
        return;
    QelListAppendValue_QelText(dictionary.keys, key);
    uint64_t position = QelListGetCount_QelText(dictionary.keys);
    uint64_t valueCount = QelListGetCount_QelReal(dictionary.values);
    // A value list made shorter than its keys is first filled with what the earlier keys already
    // read (its last value, or 0), so the new value lands at its key's position and earlier lookups
    // keep their answers.
    if (valueCount + 1 < position)
    {
        QelReal filler = QelListGetValue_QelReal(dictionary.values, valueCount);
        while (QelListGetCount_QelReal(dictionary.values) + 1 < position)
        {
            uint64_t before = QelListGetCount_QelReal(dictionary.values);
            QelListAppendValue_QelReal(dictionary.values, filler);
            if (QelListGetCount_QelReal(dictionary.values) == before)
                return;
        }
        valueCount = QelListGetCount_QelReal(dictionary.values);
    }
    if (valueCount + 1 == position)
        QelListAppendValue_QelReal(dictionary.values, value);
    else
        QelListSetValue_QelReal(dictionary.values, value, position, false);
}

QelDictionary_QelText_QelReal QelDictionary_QelText_QelReal_makeFromJson(struct json_object *js)
{
    QelDictionary_QelText_QelReal d = {nullptr, nullptr, false};
    json_object *member = nullptr;
    if (json_object_object_get_ex(js, "keys", &member))
        d.keys = QelList_QelText_makeFromJson(member);
    if (json_object_object_get_ex(js, "values", &member))
        d.values = QelList_QelReal_makeFromJson(member);
    return d;
}

struct json_object *QelDictionary_QelText_QelReal_getJson(const QelDictionary_QelText_QelReal value)
{
    json_object *js = json_object_new_object();
    json_object_object_add(js, "keys", QelList_QelText_getJson(value.keys));
    json_object_object_add(js, "values", QelList_QelReal_getJson(value.values));
    return js;
}

char *QelDictionary_QelText_QelReal_getSummary(const QelDictionary_QelText_QelReal value)
{
    uint64_t n = QelListGetCount_QelText(value.keys);
    if (n == 0)
        return strdup("Empty dictionary");
    std::string text = "Dictionary containing " + std::to_string(n) + " item" + (n == 1 ? "" : "s") + ": <table>";
    uint64_t written = 0, total = 0;
    for (uint64_t i = 1; i <= n; ++i)
    {
        QelText key = QelListGetValue_QelText(value.keys, i);
        char *keySummary = QelText_getSummary(key);
        char *valueSummary = QelReal_getSummary(QelListGetValue_QelReal(value.values, i));
        text += "<tr><td>";
        text += keySummary;
        text += "</td><td> \u2192 ";
        text += valueSummary;
        text += "</td></tr>";
        size_t length = (key ? strlen(key) : 0) + strlen(valueSummary);
        free(keySummary);
        free(valueSummary);
        written = i;
        if (i == n || i == 20)
            break;
        total += length;
        if (total >= 401)
            break;
    }
    if (written < n)
        text += "<tr><td colspan=\"2\">\u2026</td></tr>";
    text += "</table>";
    return strdup(text.c_str());
}

QelDictionary_QelText_QelReal QelDictionary_QelText_QelReal_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelDictionary_QelText_QelReal_makeFromJson);
}

char *QelDictionary_QelText_QelReal_getString(const QelDictionary_QelText_QelReal value)
{
    return QelType_stringFromJson(QelDictionary_QelText_QelReal_getJson(value));
}

void QelDictionary_QelText_QelReal_retain(QelDictionary_QelText_QelReal value)
{
    QelRetain(value.keys);
    QelRetain(value.values);
}

void QelDictionary_QelText_QelReal_release(QelDictionary_QelText_QelReal value)
{
    QelRelease(value.keys);
    QelRelease(value.values);
}
