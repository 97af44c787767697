// The one table behind each input enumeration (mouse button, modifier key, cursor, interaction
// type): its JSON keys and summaries, what unknown JSON reads as, and what values outside the
// table write. Header-only, no state. Depends on json-c.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

template <typename E, size_t N>
struct QelInputEnumerationTable {
    struct Entry {
        E value;
        const char *key;
        const char *summary;
    };
    Entry entries[N];
    E readFallback;              // what any JSON that matches no key reads as
    const char *unknownKey;      // JSON of a value outside the table
    const char *unknownSummary;  // summary of a value outside the table

    const Entry *find(E value) const
    {
        for (const Entry &e : entries)
            if (e.value == value)
                return &e;
        return nullptr;
    }

    E fromJson(struct json_object *js) const
    {
        if (json_object_get_type(js) != json_type_string)
            return readFallback;
        const char *s = json_object_get_string(js);
        for (const Entry &e : entries)
            if (!strcmp(s, e.key))
                return e.value;
        return readFallback;
    }

    struct json_object *toJson(E value) const
    {
        const Entry *e = find(value);
        return json_object_new_string(e ? e->key : unknownKey);
    }

    char *summary(E value) const
    {
        const Entry *e = find(value);
        return strdup(e ? e->summary : unknownSummary);
    }
};

// The contract's functions of enumeration TYPE over TABLE, allowed values in table order.
#define QEL_INPUT_ENUMERATION_CONTRACT(TYPE, TABLE)                                                  \
    TYPE TYPE##_makeFromJson(struct json_object *js) { return TABLE.fromJson(js); }                  \
    struct json_object *TYPE##_getJson(const TYPE value) { return TABLE.toJson(value); }             \
    char *TYPE##_getSummary(const TYPE value) { return TABLE.summary(value); }                       \
    TYPE TYPE##_makeFromString(const char *valueText) { return QelType_valueFromString(valueText, TYPE##_makeFromJson); } \
    char *TYPE##_getString(const TYPE value) { return QelType_stringFromJson(TYPE##_getJson(value)); } \
    void TYPE##_retain(TYPE) {}                                                                      \
    void TYPE##_release(TYPE) {}                                                                     \
    QelList_##TYPE TYPE##_getAllowedValues(void)                                                     \
    {                                                                                                \
        QelList_##TYPE list = QelListCreate_##TYPE();                                                \
        for (const auto &e : TABLE.entries)                                                          \
            QelListAppendValue_##TYPE(list, e.value);                                                \
        return list;                                                                                 \
    }
