// The value-text half of the type contract, shared by the type modules: a value's JSON written
// as compact text, and a value text parsed back to JSON. Plain functions, no state, no locks.
// Depends on json-c only.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

// Writes the JSON with json-c's plain flags (NULL writes "null"), releases it, returns a malloc'd copy.
static inline char *QelType_stringFromJson(struct json_object *json)
{
    char *text = strdup(json_object_to_json_string_ext(json, 0));
    json_object_put(json);
    return text;
}

// Parses a value text, hands the JSON (NULL for text that does not parse) to the type's reader,
// releases it and returns the value.
template <typename T> static inline T QelType_valueFromString(const char *text, T (*makeFromJson)(struct json_object *))
{
    struct json_object *json = text ? json_tokener_parse(text) : nullptr;
    T value = makeFromJson(json);
    json_object_put(json);
    return value;
}

#ifdef __cplusplus
// The smallest (or largest, with a greater-than comparison) of count values that beats start,
// with its 1-based position in *outputPosition (0 when none does; NULL skips it). An empty
// list gives 0. Shared by the number types' minList and maxList.
template <typename T, typename Beats>
static inline T QelType_extremum(const T *values, uint64_t count, T start, Beats beats, uint64_t *outputPosition)
{
    uint64_t position = 0;
    T best = count ? start : T(0);
    for (uint64_t i = 0; i < count; ++i)
        if (beats(values[i], best))
        {
            best = values[i];
            position = i + 1;
        }
    if (outputPosition)
        *outputPosition = position;
    return best;
}
#endif
