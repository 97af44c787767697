// One table per enumeration type: its keys and summaries, what JSON that matches no key reads
// as, and what a value outside the table writes; JSON reading and writing, summaries, value
// texts and allowed values all follow from it, so they cannot drift apart. Every enumeration
// of the system (core, graphics and input) uses this one mechanism. Header-only, no state.
// Depends on json-c.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

template <typename E> struct QelEnumerationEntry
{
    E value;
    const char *key;
    const char *summary;
};

template <typename E, size_t N> struct QelEnumerationTable
{
    QelEnumerationEntry<E> entries[N];
    E fallback;  // what JSON that matches no key reads as
    const char *unknownKey = nullptr;  // what a value outside the table writes (NULL: the fallback's key)
    const char *unknownSummary = nullptr;  // and its summary (NULL: the fallback's summary)

    const QelEnumerationEntry<E> *find(E value) const
    {
        for (const auto &e : entries)
            if (e.value == value)
                return &e;
        return nullptr;
    }

    const char *keyOf(E value) const
    {
        if (const auto *e = find(value))
            return e->key;
        return unknownKey ? unknownKey : find(fallback)->key;
    }

    const char *summaryOf(E value) const
    {
        if (const auto *e = find(value))
            return e->summary;
        return unknownSummary ? unknownSummary : find(fallback)->summary;
    }

    // Only JSON strings are read.
    E fromJson(struct json_object *js) const
    {
        if (json_object_get_type(js) != json_type_string)
            return fallback;
        const char *s = json_object_get_string(js);
        for (const auto &e : entries)
            if (!strcmp(s, e.key))
                return e.value;
        return fallback;
    }

    struct json_object *toJson(E value) const { return json_object_new_string(keyOf(value)); }
    char *summary(E value) const { return strdup(summaryOf(value)); }

    E fromString(const char *valueText) const
    {
        struct json_object *js = valueText ? json_tokener_parse(valueText) : nullptr;
        E value = fromJson(js);
        json_object_put(js);
        return value;
    }

    char *toString(E value) const
    {
        struct json_object *js = toJson(value);
        char *s = strdup(json_object_to_json_string_ext(js, 0));
        json_object_put(js);
        return s;
    }
};

// Writes the contract's functions of enumeration TYPE over TABLE.
#define QEL_ENUMERATION_CONTRACT(TYPE, TABLE)                                                                          \
    TYPE TYPE##_makeFromJson(struct json_object *js)                                                                   \
    {                                                                                                                  \
        return TABLE.fromJson(js);                                                                                     \
    }                                                                                                                  \
    struct json_object *TYPE##_getJson(const TYPE value)                                                               \
    {                                                                                                                  \
        return TABLE.toJson(value);                                                                                    \
    }                                                                                                                  \
    char *TYPE##_getSummary(const TYPE value)                                                                          \
    {                                                                                                                  \
        return TABLE.summary(value);                                                                                   \
    }                                                                                                                  \
    TYPE TYPE##_makeFromString(const char *valueText)                                                                  \
    {                                                                                                                  \
        return TABLE.fromString(valueText);                                                                            \
    }                                                                                                                  \
    char *TYPE##_getString(const TYPE value)                                                                           \
    {                                                                                                                  \
        return TABLE.toString(value);                                                                                  \
    }                                                                                                                  \
    void TYPE##_retain(TYPE) {}                                                                                        \
    void TYPE##_release(TYPE) {}

// The allowed values of TYPE, in numeric order, as a new list (once the list type exists).
#define QEL_ENUMERATION_ALLOWED_VALUES(TYPE, TABLE)                                                                    \
    QelList_##TYPE TYPE##_getAllowedValues(void)                                                                       \
    {                                                                                                                  \
        QelList_##TYPE list = QelListCreate_##TYPE();                                                                  \
        for (const auto &e : TABLE.entries)                                                                            \
            QelListAppendValue_##TYPE(list, e.value);                                                                  \
        return list;                                                                                                   \
    }
