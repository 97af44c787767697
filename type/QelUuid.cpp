// The UUID value; see QelUuid.h. No state, no locks. Depends on libuuid, json-c, the text format.
#include "type/QelUuid.h"

#include <string.h>

#include <uuid/uuid.h>

#include "type/QelText.h"
#include "type/QelTypeContract.h"

// Makes UUIDs from random bytes and carries them to and from JSON as an array of 16 numbers, which
// is also the form that the string functions use. The dashed hexadecimal form is only written, as
// the summary, and is not read back here.
const char *QelUuid__moduleDetails = "{ \"title\" : \"UUID\", \"description\" : \"Universally Unique Identifier.\", "
                                     "\"keywords\" : [ \"guid\", \"unique\", \"tag\" ], \"version\" : \"1.0.0\", "
                                     "\"dependencies\" : [ \"QelText\", \"QelList_QelUuid\" ] }";

QelUuid QelUuid_make(void)
{
    QelUuid u;
    // Clears the filler too, so that no byte of the record is left undefined when it is copied by
    // value.
    memset(&u, 0, sizeof u);
    uuid_generate_random(u.bytes);
    return u;
}

QelUuid QelUuid_makeFromJson(struct json_object *js)
{
    QelUuid u;
    memset(&u, 0, sizeof u);
    if (json_object_get_type(js) != json_type_array)
        return u;
    size_t n = json_object_array_length(js);
    // A short array leaves the remaining bytes zero, and items after the sixteenth are ignored. An
    // item that is no number leaves its byte zero; a number keeps its low 8 bits, so 257 becomes 1
    // and -1 becomes 255.
    for (size_t i = 0; i < 16 && i < n; ++i)
    {
        struct json_object *item = json_object_array_get_idx(js, i);
        json_type type = json_object_get_type(item);
        if (type == json_type_int || type == json_type_double)
            u.bytes[i] = (uint8_t)(json_object_get_int64(item) & 0xFF);
    }
    return u;
}

struct json_object *QelUuid_getJson(const QelUuid value)
{
    struct json_object *array = json_object_new_array_ext(16);
    for (int i = 0; i < 16; ++i)
        json_object_array_add(array, json_object_new_int64(value.bytes[i]));
    return array;
}

char *QelUuid_getSummary(const QelUuid value)
{
    const uint8_t *b = value.bytes;
    return QelText_format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                          b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

QelUuid QelUuid_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelUuid_makeFromJson);
}

char *QelUuid_getString(const QelUuid value)
{
    return QelType_stringFromJson(QelUuid_getJson(value));
}

// The record holds no pointer, so there is nothing to count.
void QelUuid_retain(QelUuid) {}
void QelUuid_release(QelUuid) {}
