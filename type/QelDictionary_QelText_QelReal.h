// The text-to-real dictionary: a key list and a parallel value list (position n of one belongs to
// position n of the other), passed by value under the type contract; its references are those on
// its two lists. No state, no locks. Depends on json-c and the text, real and list modules.
#pragma once

#include <stdbool.h>

#include <json-c/json.h>

#include "type/list/QelList_QelReal.h"
#include "type/list/QelList_QelText.h"

struct QelDictionary_QelText_QelReal
{
    QelList_QelText keys;
    QelList_QelReal values;
    bool isSorted;  // false in every dictionary made here; nothing reads it
};

extern "C" {

extern const char *QelDictionary_QelText_QelReal__moduleDetails;

// New empty lists, registered and not retained.
QelDictionary_QelText_QelReal QelDictionaryCreate_QelText_QelReal(void);
// Wraps the lists as they are: no copy, no reference taken.
QelDictionary_QelText_QelReal QelDictionaryCreateWithLists_QelText_QelReal(QelList_QelText keys,
                                                                           QelList_QelReal values);
// The value of the first key equal byte for byte, or 0.
QelReal QelDictionaryGetValueForKey_QelText_QelReal(QelDictionary_QelText_QelReal dictionary, QelText key);
// Adds the pair after any earlier pair with the same key.
void QelDictionarySetKeyValue_QelText_QelReal(QelDictionary_QelText_QelReal dictionary, QelText key, QelReal value);

QelDictionary_QelText_QelReal QelDictionary_QelText_QelReal_makeFromJson(struct json_object *js);
struct json_object *QelDictionary_QelText_QelReal_getJson(const QelDictionary_QelText_QelReal value);
char *QelDictionary_QelText_QelReal_getSummary(const QelDictionary_QelText_QelReal value);
QelDictionary_QelText_QelReal QelDictionary_QelText_QelReal_makeFromString(const char *str);
char *QelDictionary_QelText_QelReal_getString(const QelDictionary_QelText_QelReal value);
void QelDictionary_QelText_QelReal_retain(QelDictionary_QelText_QelReal value);
void QelDictionary_QelText_QelReal_release(QelDictionary_QelText_QelReal value);
}
