// The shared mechanism of the graphics enumerations: one table of value, JSON key and summary
// per type, from which reading, writing, summaries, value texts and allowed values all follow.
// Unlike the core enumerations, a value outside the table writes the table's "unknown" texts
// (the empty key, or a type's own choice). Header-only, no state, no locks. Depends on json-c.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

template <typename E>
struct QelGraphicsEnumerationEntry {
    E value;
    const char *key;
    const char *summary;
};

template <typename E, size_t N>
struct QelGraphicsEnumerationTable {
    QelGraphicsEnumerationEntry<E> entries[N];
    E fallback;                  // what unknown JSON reads as
    const char *unknownKey;      // what a value outside the table writes
    const char *unknownSummary;

    const QelGraphicsEnumerationEntry<E> *find(E value) const
    {
        for (const auto &e : entries)
            if (e.value == value)
                return &e;
        return nullptr;
    }

    // Only a JSON string is read; anything else reads as the empty text, which matches no key.
    E fromJson(struct json_object *js) const
    {
        const char *s = json_object_get_type(js) == json_type_string ? json_object_get_string(js) : "";
        for (const auto &e : entries)
            if (!strcmp(s, e.key))
                return e.value;
        return fallback;
    }

    const char *keyOf(E value) const
    {
        const auto *e = find(value);
        return e ? e->key : unknownKey;
    }

    const char *summaryOf(E value) const
    {
        const auto *e = find(value);
        return e ? e->summary : unknownSummary;
    }

    struct json_object *toJson(E value) const { return json_object_new_string(keyOf(value)); }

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
        char *s = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
        json_object_put(js);
        return s;
    }
};
