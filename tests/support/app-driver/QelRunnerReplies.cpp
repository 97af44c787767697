// Checks of what the application sends a runner; see QelRunnerReplies.h.

#include "QelRunnerReplies.h"

#include <cstdint>

namespace qeltest {

bool isUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF. They get
        // length 0, as does a continuation byte standing first.
        size_t length = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // The shift leaves the lead byte's payload bits. For E2 82 AC the point grows from 0x2 to
        // 0x82 to 0x20AC.
        uint32_t point = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
        {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        // Two-byte forms need no check here, since starting at C2 already rules out overlong ones.
        if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (length == 4 && (point < 0x10000 || point > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

json_object *parseStrictly(std::string_view text)
{
    json_tokener *tokener = json_tokener_new();
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object *value = json_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
    // Text that breaks off inside an object leaves the tokener waiting for more, which is not
    // success, and an end short of the size means something follows the value.
    bool whole =
        json_tokener_get_error(tokener) == json_tokener_success && json_tokener_get_parse_end(tokener) == text.size();
    json_tokener_free(tokener);
    if (!whole)
    {
        json_object_put(value);
        return nullptr;
    }
    return value;
}

}  // namespace qeltest
