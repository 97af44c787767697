// The value-text half of the type contract, shared by the type modules: a value's JSON written
// as compact text, and a value text parsed back to JSON. Plain functions, no state, no locks.
// Depends on json-c only.
#pragma once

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
template <typename T>
static inline T QelType_valueFromString(const char *text, T (*makeFromJson)(struct json_object *))
{
    struct json_object *json = text ? json_tokener_parse(text) : nullptr;
    T value = makeFromJson(json);
    json_object_put(json);
    return value;
}
