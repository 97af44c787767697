// One table per enumeration type: its keys and summaries, from which JSON reading and writing,
// summaries and value texts all follow, so they cannot drift apart. Header-only, no state.
// Depends on json-c.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

template <typename E>
struct QelEnumerationEntry {
    E value;
    const char *key;
    const char *summary;
};

template <typename E, size_t N>
struct QelEnumerationTable {
    QelEnumerationEntry<E> entries[N];
    E fallback;

    const QelEnumerationEntry<E> &entryFor(E value) const
    {
        for (const auto &e : entries)
            if (e.value == value)
                return e;
        return entryFor(fallback);
    }

    // Only JSON strings are read; the fallback's own key is not looked at, it gives the
    // fallback like any other unknown text.
    E fromJson(struct json_object *js) const
    {
        if (json_object_get_type(js) != json_type_string)
            return fallback;
        const char *s = json_object_get_string(js);
        for (const auto &e : entries)
            if (e.value != fallback && !strcmp(s, e.key))
                return e.value;
        return fallback;
    }

    struct json_object *toJson(E value) const { return json_object_new_string(entryFor(value).key); }
    char *summary(E value) const { return strdup(entryFor(value).summary); }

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
#define QEL_ENUMERATION_CONTRACT(TYPE, TABLE)                                                   \
    TYPE TYPE##_makeFromJson(struct json_object *js) { return TABLE.fromJson(js); }             \
    struct json_object *TYPE##_getJson(const TYPE value) { return TABLE.toJson(value); }        \
    char *TYPE##_getSummary(const TYPE value) { return TABLE.summary(value); }                  \
    TYPE TYPE##_makeFromString(const char *valueText) { return TABLE.fromString(valueText); }   \
    char *TYPE##_getString(const TYPE value) { return TABLE.toString(value); }                  \
    void TYPE##_retain(TYPE) {}                                                                 \
    void TYPE##_release(TYPE) {}

// The allowed values of TYPE, in numeric order, as a new list (once the list type exists).
#define QEL_ENUMERATION_ALLOWED_VALUES(TYPE, TABLE)                                             \
    QelList_##TYPE TYPE##_getAllowedValues(void)                                                \
    {                                                                                           \
        QelList_##TYPE list = QelListCreate_##TYPE();                                           \
        for (const auto &e : TABLE.entries)                                                     \
            QelListAppendValue_##TYPE(list, e.value);                                           \
        return list;                                                                            \
    }
